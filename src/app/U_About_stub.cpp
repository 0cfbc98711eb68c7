// Stand-in until the version resource reader lands.
#include "U_About.h"

// GetVersionString indexes this table: 9 is ProductName, 10 ProductVersion.
const char* const VersionKeyNames[12] = {"Comments",         "CompanyName",  "FileDescription", "FileVersion",
                                         "InternalName",     "LegalCopyright", "LegalTrademarks", "OriginalFilename",
                                         "PrivateBuild",     "ProductName",  "ProductVersion",  "SpecialBuild"};
// Only indexes 9 and 10 give values, each with the trailing NUL that callers pop off. Other
// indexes leave S unchanged.
void GetVersionString(std::uint8_t Index, String& S) {
    if (Index == 9) S = String("KRB264") + '\0';
    if (Index == 10) S = String("1.01") + '\0';
}
