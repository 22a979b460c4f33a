// The version data of this build, carried by every program that links
// qz_core (compiled into the program itself, not into a library, since
// ReadFileVersionInfo reads it from the program's own file).
#include "qz_version.h"

#ifdef NDEBUG
#define QZ_VI_DEBUG_FLAG 0
#else
#define QZ_VI_DEBUG_FLAG 1
#endif
#define QZ_VI_STR2(x) #x
#define QZ_VI_STR(x) QZ_VI_STR2(x)

// The version data of this build: NUL-separated name/value pairs after a
// marker, ended by an empty name.  Names starting with "#" make the fixed
// part (file type 1 = application, flags mask and flags).
extern "C" __attribute__((used, section(".qz_version"))) const char qz_version_data[] =
    "QZ-VERSION-INFO\0"
    "CompanyName\0" QZ_COMPANY_NAME "\0"
    "FileDescription\0" QZ_FILE_DESCRIPTION "\0"
    "FileVersion\0" QZ_FILE_VERSION "\0"
    "InternalName\0" QZ_INTERNAL_NAME "\0"
    "LegalCopyright\0" QZ_LEGAL_COPYRIGHT "\0"
    "LegalTrademarks\0" QZ_LEGAL_TRADEMARKS "\0"
    "OriginalFilename\0" QZ_ORIGINAL_FILE_NAME "\0"
    "ProductName\0" QZ_PRODUCT_NAME "\0"
    "ProductVersion\0" QZ_PRODUCT_VERSION "\0"
    "Comments\0" QZ_COMMENTS "\0"
    "SpecialBuild\0" QZ_SPECIAL_BUILD "\0"
    "PrivateBuild\0" QZ_PRIVATE_BUILD "\0"
    "#FileType\0" "1\0"
    "#FileSubtype\0" "0\0"
    "#FlagsMask\0" "63\0"
    "#Flags\0" QZ_VI_STR(QZ_VI_DEBUG_FLAG) "\0"
    "\0";
