#include "tests/unit/fake_platform.h"

#include <cstring>

#include "core/state_machine.h"
#include "core/link.h"
#include "core/operator_actions.h"

static fake_platform the_fake;

std::string fake_platform::wire() const
{
    std::string all;
    for (const std::string &w : writes)
        all += w;
    return all;
}

void fake_platform::deliver(const std::string &bytes)
{
    for (char c : bytes)
        input.push_back(static_cast<unsigned char>(c));
}

void fake_platform::clear_records()
{
    writes.clear();
    sleeps.clear();
    events.clear();
    purges = 0;
}

static void fake_write(const char *bytes, std::size_t count)
{
    the_fake.writes.emplace_back(bytes, count);
    the_fake.events.push_back("write " + the_fake.writes.back());
}

static int fake_read(unsigned char *byte)
{
    if (the_fake.input.empty())
        return 0;
    *byte = the_fake.input.front();
    the_fake.input.pop_front();
    return 1;
}

static void fake_purge(void)
{
    the_fake.input.clear();
    ++the_fake.purges;
    the_fake.events.push_back("purge");
}

static void fake_rts(int raised)
{
    the_fake.events.push_back(raised ? "rts 1" : "rts 0");
}

static void fake_sleep(unsigned ms)
{
    the_fake.sleeps.push_back(ms);
    the_fake.events.push_back("sleep " + std::to_string(ms));
}

static int fake_text_length(int id)
{
    return static_cast<int>(the_fake.edit_text[id].size());
}

static void fake_get_text(int id, char *buffer, int capacity)
{
    if (capacity <= 0)
        return;
    const std::string &text = the_fake.edit_text[id];
    std::size_t n = text.size() < static_cast<std::size_t>(capacity - 1) ? text.size()
                                                                         : static_cast<std::size_t>(capacity - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

static void fake_set_text(int id, const char *text)
{
    the_fake.edit_text[id] = text;
    the_fake.events.push_back("settext " + std::to_string(id) + " " + text);
}

static int fake_get_check(int id)
{
    return the_fake.radio_check[id];
}

static void fake_set_check(int id, int checked)
{
    the_fake.radio_check[id] = checked;
    the_fake.events.push_back("check " + std::to_string(id) + " " + std::to_string(checked));
}

static void fake_paint(void)
{
    the_fake.events.push_back("paint");
}

static const platform_ops fake_ops = {
    fake_write,    fake_read,     fake_purge,     fake_rts,       fake_sleep, fake_text_length,
    fake_get_text, fake_set_text, fake_get_check, fake_set_check, fake_paint,
};

fake_platform &install_fake_platform()
{
    the_fake = fake_platform();
    platform = &fake_ops;
    reset_link();
    reset_protocol();
    reset_operator_actions();
    return the_fake;
}
