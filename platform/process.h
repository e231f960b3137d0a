// Starting another program, the way the system opens a link in the user's
// browser.
#pragma once
#include <string>
#include <vector>

namespace platform {

// Starts program (an absolute path, or a bare name found in the absolute
// folders of PATH) with the argument vector
// {program, arguments...}: never through a shell, with the caller's
// environment and current folder, standard input and outputs on /dev/null
// and no other descriptor of ours. The program is not left as our child:
// nothing waits for it and it leaves no zombie behind. The caller's signal
// handling is untouched. False with errno when it could not be started.
bool LaunchDetached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace platform
