/*
 * Holds the process's single ProgramState, built at the first call of Program, and a
 * length-checked way to set a path.
 */
#include "platform/ProgramState.h"

#include "platform/Types.h"

namespace tolvo {

ProgramState& Program()
{
    static ProgramState state;
    return state;
}

bool AssignPath(std::u16string& target, std::u16string_view path)
{
    if (path.size() > static_cast<size_t>(MaxPath - 1))
        return false;
    target.assign(path);
    return true;
}

} // namespace tolvo
