// A slow, literal statement reader that visits every position one by one, to check the real
// one against.
#pragma once

#include <cstdint>
#include <string>

namespace reference {

bool NextStatement(const std::string& Text, std::string& Statement, std::string& Command,
                   std::string& Parameter, int32_t& StartPos, int32_t& EndPos,
                   std::string& Terminator);

std::string ConvertStatementText(const std::string& Text, bool KeepComments,
                                 int32_t& CommentChars);

}  // namespace reference
