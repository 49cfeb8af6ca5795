# The id generator on small headers in the two forms SDKs ship (ids only declared, or defined
# selectany in the header) and on headers it must refuse. Runs on the build machine.
cmake_minimum_required(VERSION 3.25)

# run_case(NAME HEADER_TEXT EXPECT_FAIL | EXPECT FILE TEXT... [ABSENT FILE TEXT...]): no TEXT
# may hold a semicolon, which would split it.
function(run_case name text)
  cmake_parse_arguments(arg "EXPECT_FAIL" "" "EXPECT;ABSENT" ${ARGN})
  set(dir "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}/out")
  file(WRITE "${dir}/WebView2.h" "${text}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DHEADER=${dir}/WebView2.h -DOUTPUT_DIR=${dir}/out
                          -P "${GENERATOR}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(bad "")
  if(arg_EXPECT_FAIL)
    if(status EQUAL 0)
      set(bad "the generator accepted it")
    endif()
  elseif(NOT status EQUAL 0)
    set(bad "the generator failed: ${output}")
  else()
    foreach(kind EXPECT ABSENT)
      set(items ${arg_${kind}})
      while(items)
        list(POP_FRONT items file wanted)
        file(READ "${dir}/out/${file}" content)
        string(FIND "${content}" "${wanted}" at)
        if(kind STREQUAL EXPECT AND at EQUAL -1)
          string(APPEND bad "\n  ${file} lacks: ${wanted}\n  it holds:\n${content}")
        elseif(kind STREQUAL ABSENT AND NOT at EQUAL -1)
          string(APPEND bad "\n  ${file} should not hold: ${wanted}")
        endif()
      endwhile()
    endforeach()
  endif()
  if(bad)
    message(SEND_ERROR "${name}: ${bad}")
  endif()
endfunction()

set(declared_only [=[
EXTERN_C const IID IID_IAlpha;
#if defined(__cplusplus) && !defined(CINTERFACE)
    MIDL_INTERFACE("76eceacb-0462-4d94-ac83-423a6793775e")
    IAlpha : public IUnknown
    {
    };
#endif
EXTERN_C const IID IID_IBeta_2;
    MIDL_INTERFACE("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9")
    IBeta_2 : public IAlpha
    {
    };
]=])
run_case(ids_only_declared "${declared_only}"
  EXPECT
    webview2_sdk.h "#include <WebView2.h>"
    webview2_sdk.h "__CRT_UUID_DECL(IAlpha, 0x76eceacb, 0x0462, 0x4d94, 0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e)\n"
    webview2_sdk.h "__CRT_UUID_DECL(IBeta_2, 0x0A1B2C3D, 0x4E5F, 0x6071, 0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9)\n"
    webview2_iids.cpp "EXTERN_C const IID IID_IAlpha = {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}}"
    webview2_iids.cpp "EXTERN_C const IID IID_IBeta_2 = {0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}}")

# A second definition of a selectany id would break the link; a class line that follows no
# uuid, and a library id, are no interfaces.
set(defined_in_header [=[
EXTERN_C const IID LIBID_Sample;
class Helper : public Base
{
};
EXTERN_C __declspec(selectany) const IID IID_IAlpha = {0x76eceacb,0x0462,0x4d94,{0xac,0x83,0x42,0x3a,0x67,0x93,0x77,0x5e}};
    MIDL_INTERFACE("76eceacb-0462-4d94-ac83-423a6793775e")
    IAlpha : public IUnknown
    {
    };
EXTERN_C const IID IID_IGamma;
    MIDL_INTERFACE("00000000-0000-0000-c000-000000000046")
    IGamma : public IUnknown
    {
    };
]=])
run_case(ids_defined_in_header "${defined_in_header}"
  EXPECT
    webview2_sdk.h "__CRT_UUID_DECL(IAlpha, 0x76eceacb, 0x0462, 0x4d94, 0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e)\n"
    webview2_sdk.h "__CRT_UUID_DECL(IGamma, 0x00000000, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)\n"
    webview2_iids.cpp "EXTERN_C const IID IID_IGamma = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}}"
  ABSENT
    webview2_iids.cpp "IID_IAlpha"
    webview2_sdk.h "Helper"
    webview2_iids.cpp "LIBID")

run_case(no_interfaces "EXTERN_C const IID LIBID_Sample;\nclass Helper : public Base {};\n" EXPECT_FAIL)
run_case(not_a_uuid "    MIDL_INTERFACE(\"76eceacb-0462-4d94-ac83\")\n    IAlpha : public IUnknown\n" EXPECT_FAIL)
