// The settings of what a Newton may start on the desktop: the package folder, the desktop type
// 'dinf' declares, and the log of what the Newton was served.
#pragma once

#include <cstdint>
#include <string>

namespace dilproto {

constexpr const char* kPackageFolderVariable = "DIL2_PACKAGE_FOLDER";
constexpr const char* kDesktopTypeVariable = "DIL2_DESKTOP_TYPE";
constexpr const char* kBrowseLogVariable = "DIL2_BROWSE_LOG";

// The package folder (UTF-8): the override, else the environment variable; "" when none is set.
std::string PackageFolderSetting();
void SetPackageFolder(const char* utf8);  // null: back to the environment variable

// 0 Mac, 1 Windows: the override, else the environment variable ("mac" or "windows", in any
// case, or 0 or 1); Windows when neither says.
uint32_t DesktopTypeSetting();
int32_t SetDesktopType(int32_t type);  // -1: back to the environment variable; else 0 or 1

// Appends one line to the browse log, when one is named (override, else the environment
// variable). Lines: fields separated by tabs, ended by a newline.
void BrowseLog(const std::string& line);
void SetBrowseLog(const char* utf8);  // null: back to the environment variable

}  // namespace dilproto
