/*
 * Chooses the folder for the program's files by asking the file system which candidate contains
 * the skin subfolder.
 */
#include "platform/DataFolder.h"

#include <sys/stat.h>

namespace tolvo {
namespace {

constexpr const char* InstalledDataFolder = "/share/tolvo";

bool HoldsSkin(const std::string& folder)
{
    // stat follows symbolic links, so a link to a folder counts too.
    struct stat info {};
    return ::stat((folder + "/" + SkinFolderName).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The parent of an absolute folder without a trailing '/': "/usr/bin" ->
// "/usr", "/bin" -> "".
std::string ParentFolder(const std::string& folder)
{
    const size_t slash = folder.rfind('/');
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

} // namespace

std::string ProgramDataFolder(const std::string& programFolder)
{
    if (programFolder.empty() || HoldsSkin(programFolder))
        return programFolder;
    // "/usr/bin" gives "/usr/share/tolvo"; "/bin" has an empty parent and gives "/share/tolvo".
    const std::string installed = ParentFolder(programFolder) + InstalledDataFolder;
    return HoldsSkin(installed) ? installed : programFolder;
}

} // namespace tolvo
