// The system's reason for a failed call, in Portuguese: the usual errno values on every system,
// and on Windows its own error codes; any other code keeps the system's text and its number.
#pragma once

#include <string>

// An errno value: "O ficheiro não existe nessa pasta, ou a pasta não existe", without a final stop.
std::string ErrnoText(int error);

// The code of the system's last error, as the platform gives it: errno on Unix, GetLastError() on
// Windows.
std::string SystemErrorText(unsigned long code);
