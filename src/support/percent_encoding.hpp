#pragma once
#include <string>
#include <string_view>

namespace quorvalen {

// The URL Standard's percent-encode sets; each one contains the ones listed before it except
// where noted.
enum class PercentEncodeSet {
    C0Control,       // C0 controls and everything above U+007E
    Fragment,        // C0Control + space " < > `
    Query,           // C0Control + space " # < >
    SpecialQuery,    // Query + '
    Path,            // Query + ? ` { }
    Userinfo,        // Path + / : ; = @ [ \ ] ^ |
    Component,       // Userinfo + $ % & + ,
    FormUrlencoded,  // Component + ! ' ( ) ~
};

bool in_percent_encode_set(unsigned char byte, PercentEncodeSet set);

// Appends `bytes` (UTF-8) with every byte of `set` written as "%" and two upper-case hex digits.
void append_percent_encoded(std::string& out, std::string_view bytes, PercentEncodeSet set);

std::string percent_encode(std::string_view bytes, PercentEncodeSet set);

// Replaces each "%" followed by two hex digits with that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view bytes);

}  // namespace quorvalen
