#pragma once
// Certificates made with the real openssl at test time, in a test's temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "system_host.h"
#include "temp_dir.h"

namespace vorn::test {

enum class CertKind { Ca, LeafCaFalse, LeafNoConstraints };

// Writes "<name>.pem" (the certificate) and "<name>.key" into `dir` and returns the
// certificate's path; fails the test when openssl does. A `san` such as
// "IP:127.0.0.1,DNS:localhost" names the hosts a server certificate is for. Under wine, where
// no openssl runs, the certificate is a copy of the one tests/windows/make-certs made of that
// name and kind at build time.
inline std::filesystem::path make_test_cert(const std::filesystem::path& dir,
                                            const std::string& name, CertKind kind = CertKind::Ca,
                                            const std::string& san = "") {
#ifdef _WIN32
    const auto made = build_dir() / "tests" / "windows" / "certs";
    const CertKind made_kind = name == "leaf"   ? CertKind::LeafCaFalse
                               : name == "bare" ? CertKind::LeafNoConstraints
                                                : CertKind::Ca;
    EXPECT_TRUE(san.empty() && kind == made_kind && std::filesystem::exists(made / (name + ".pem")))
        << "make-certs made no certificate " << name << " of this kind";
    std::error_code ec;
    for (const char* ext : {".pem", ".key"})
        std::filesystem::copy_file(made / (name + ext), dir / (name + ext),
                                   std::filesystem::copy_options::overwrite_existing, ec);
    return dir / (name + ".pem");
#else
    core::SystemHost host;
    const std::string cert = (dir / (name + ".pem")).string(),
                      key = (dir / (name + ".key")).string();
    auto run = [&](core::Args args) {
        auto r = host.run_output("openssl", args, std::nullopt);
        EXPECT_TRUE(r.ok() && r->success) << (r.ok() ? r->stderr_text : r.error().text());
    };
    const core::Args key_opts = {"-newkey", "ec",      "-pkeyopt", "ec_paramgen_curve:P-256",
                                 "-nodes",  "-keyout", key};
    if (kind == CertKind::LeafNoConstraints) {
        run({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key});
        const std::string csr = (dir / (name + ".csr")).string();
        run({"req", "-new", "-key", key, "-subj", "/CN=" + name, "-out", csr});
        run({"x509", "-req", "-in", csr, "-signkey", key, "-days", "2", "-out", cert});
    } else {
        core::Args args = {"req", "-x509"};
        args.insert(args.end(), key_opts.begin(), key_opts.end());
        args.insert(args.end(), {"-subj", "/CN=" + name, "-days", "2", "-addext",
                                 kind == CertKind::Ca ? "basicConstraints=critical,CA:TRUE"
                                                      : "basicConstraints=CA:FALSE",
                                 "-out", cert});
        if (!san.empty()) args.insert(args.end(), {"-addext", "subjectAltName=" + san});
        run(args);
    }
    return cert;
#endif
}

}  // namespace vorn::test
