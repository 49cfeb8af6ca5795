// Stand-in until the single-instance half lands: every process is the first.
#include "single_instance.h"

namespace vorn::shell::win {

core::Result<std::unique_ptr<SingleInstance>> SingleInstance::start(const std::string&,
                                                                    const std::vector<std::string>&,
                                                                    const std::string&, Handler) {
    return std::make_unique<SingleInstance>();
}

SingleInstance::~SingleInstance() = default;

}  // namespace vorn::shell::win
