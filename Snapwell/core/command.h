// Capture commands as they arrive in a frame, and the reading of their values.
#ifndef SNAPWELL_CORE_COMMAND_H_
#define SNAPWELL_CORE_COMMAND_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QJsonObject>
#include <QJsonValue>

namespace snapwell {

// The reply to every frame that is not a capture command.
extern const std::string_view kEchoReply;

// The greeting sent when a WebSocket handshake has completed.
extern const std::string_view kGreeting;

// True when bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view bytes);

// Percent-decoding as UTF-8: "%" and two hexadecimal digits stand for that
// byte, everything else (also "+") stays. A "%" without two hexadecimal digits
// after it, or a result that is not UTF-8, gives nothing.
std::optional<std::string> decodeString(std::string_view text);

// A recognised capture command: the decoded text and its JSON object.
struct Command {
  std::string text;
  QJsonObject object;
};

// Recognises a received data frame: the payload up to its first NUL, without
// its first character, percent-decoded, must be a JSON object whose "command"
// is not "echo". Anything else gives nothing (and gets the echo reply).
std::optional<Command> RecognizeCommand(std::string_view payload);

// The leading decimal integer of a text (leading blanks skipped, optional
// sign, saturated to the 32-bit range); 0 when there is none.
int32_t LeadingInt(std::string_view text);

// A command value read as an integer: a number gives its integer value
// (truncated, saturated), a text its leading decimal integer, anything else 0.
int32_t ReadInt(const QJsonValue& value);

// A command value read as a 32-bit pattern (an integer colour): the low 32
// bits of a number's or a text's integer value, so that a colour whose top
// byte is set reads the same whether it is sent signed or unsigned; anything
// else 0.
int32_t ReadInt32Bits(const QJsonValue& value);

// True when the command has the key with a value other than null.
bool Has(const QJsonObject& command, const char* key);

// The command's integer for key, or fallback when the key is absent.
int32_t IntOr(const QJsonObject& command, const char* key, int32_t fallback);

}  // namespace snapwell

#endif  // SNAPWELL_CORE_COMMAND_H_
