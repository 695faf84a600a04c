// The system's last error on Unix: errno.
#include "platform/core/SystemError.h"

std::string SystemErrorText(unsigned long code) { return ErrnoText(static_cast<int>(code)); }
