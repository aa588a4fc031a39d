/*
 * Looks up the motor's settings tables by reply value, reply text, key, radio id or field id, each
 * by a linear scan that returns the first match or null, and parses a speed reply's digits.
 */
#include "core/settings.h"

#include <cstdio>
#include <cstring>

const radio_setting *radio_for_reply(setting_group group, int reply_value)
{
    for (const radio_setting &radio : radio_settings) {
        if (radio.group == group && radio.reply_value == reply_value)
            return &radio;
    }
    return nullptr;
}

const radio_setting *radio_for_reply_text(setting_group group, const char *reply)
{
    for (const radio_setting &radio : radio_settings) {
        if (radio.group != group)
            continue;
        char exact[16];
        // The value is rendered in decimal and the reply must match that exact text: value 2
        // accepts "2" and "2\r" but not "02" or "2x".
        std::snprintf(exact, sizeof exact, "%d", radio.reply_value);
        const std::size_t length = std::strlen(exact);
        // reply[length + 1] is read only after reply[length] proved to be a carriage return, so
        // the read never passes the terminator.
        if (std::strncmp(reply, exact, length) == 0 &&
            (reply[length] == '\0' || (reply[length] == '\r' && reply[length + 1] == '\0')))
            return &radio;
    }
    return nullptr;
}

const radio_setting *radio_for_key(setting_group group, const char *key)
{
    for (const radio_setting &radio : radio_settings) {
        if (radio.group == group && std::strcmp(radio.key, key) == 0)
            return &radio;
    }
    return nullptr;
}

const radio_setting *radio_for_id(int radio_id)
{
    for (const radio_setting &radio : radio_settings) {
        if (radio.radio_id == radio_id)
            return &radio;
    }
    return nullptr;
}

const speed_setting *speed_for_edit(int edit_id)
{
    for (const speed_setting &speed : speed_settings) {
        if (speed.edit_id == edit_id)
            return &speed;
    }
    return nullptr;
}

bool parse_speed_reply(const char *text, int &value)
{
    const std::size_t length = std::strlen(text);
    // Nine digits always fit an int.
    if (length < 1 || length > 9)
        return false;
    int parsed = 0;
    for (const char *c = text; *c != '\0'; c++) {
        if (*c < '0' || *c > '9')
            return false;
        parsed = parsed * 10 + (*c - '0');
    }
    value = parsed;
    return true;
}
