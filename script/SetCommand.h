// What the argument of each SET command the reader recognises (TSetCommand) means, read here
// for the pre-flight and the runner alike.
#pragma once

#include <cstdint>
#include <string>

#include "script/IB_Parse.h"

// SET AUTODDL: on for ON in any case; OFF, any other word and nothing switch it off.
bool AutoDDLOn(const std::string& Parameter);

// SET IGNOREEXCEPTCNT: the count, the trimmed argument as an integer; raises EConvertError
// "'<text>' não é um valor inteiro válido" when it is none.
int32_t IgnoreCountOf(const std::string& Parameter);

// SET SQLDIALECT n and SET SQL DIALECT n (or SET SQL n): the dialect; raises EConvertError as
// IgnoreCountOf. For SQL, Parameter becomes the text behind the word DIALECT, trimmed, when
// it holds that word.
int32_t DialectOf(TSetCommand Command, std::string& Parameter);

// SET NAMES: the character set's name in upper case, comments left out; "NONE" when none is
// given; empty when the argument is not one name (letters, digits and "_").
std::string CharSetNameOf(const std::string& Parameter);
