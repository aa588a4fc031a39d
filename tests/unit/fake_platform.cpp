/*
 * Each static function below gets the fake back from its opaque context. It records what the line
 * asked for in writes, sleeps and events, and answers reads and control queries from the fake's
 * input queue and maps. The constructor points the line's seam at fake_ops with this fake as
 * context, so a fake must stay where it was made. install_fake_platform keeps each fake on the
 * heap and destroys the previous one on every call, so references from an earlier call must not be
 * used after the next.
 */
#include "tests/unit/fake_platform.h"

#include <cstring>
#include <memory>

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
    // Only the records are reset; queued input, field texts and radio checks are kept, so scripted
    // bytes and controls outlive a clear.
    purges = 0;
}

// Each line's seam hands the fake it was made with.
static fake_platform &of(void *context)
{
    return *static_cast<fake_platform *>(context);
}

static void fake_write(void *context, const char *bytes, std::size_t count)
{
    fake_platform &fake = of(context);
    fake.writes.emplace_back(bytes, count);
    fake.events.push_back("write " + fake.writes.back());
}

// Returns 0 when nothing is queued; otherwise pops one byte in arrival order and returns 1.
static int fake_read(void *context, unsigned char *byte)
{
    fake_platform &fake = of(context);
    if (fake.input.empty())
        return 0;
    *byte = fake.input.front();
    fake.input.pop_front();
    return 1;
}

static void fake_purge(void *context)
{
    fake_platform &fake = of(context);
    fake.input.clear();
    ++fake.purges;
    fake.events.push_back("purge");
}

static void fake_rts(void *context, int raised)
{
    fake_platform &fake = of(context);
    fake.events.push_back(raised ? "rts 1" : "rts 0");
}

static void fake_sleep(void *context, unsigned ms)
{
    fake_platform &fake = of(context);
    fake.sleeps.push_back(ms);
    fake.events.push_back("sleep " + std::to_string(ms));
}

static int fake_text_length(void *context, int id)
{
    fake_platform &fake = of(context);
    // operator[] inserts an empty text for an id never set, so an unknown field reads as length 0.
    return static_cast<int>(fake.edit_text[id].size());
}

static void fake_get_text(void *context, int id, char *buffer, int capacity)
{
    fake_platform &fake = of(context);
    if (capacity <= 0)
        return;
    const std::string &text = fake.edit_text[id];
    // Copies at most capacity - 1 bytes and always terminates; for example, capacity 3 with text
    // "1500" yields "15".
    std::size_t n = text.size() < static_cast<std::size_t>(capacity - 1) ? text.size()
                                                                         : static_cast<std::size_t>(capacity - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

static void fake_set_text(void *context, int id, const char *text)
{
    fake_platform &fake = of(context);
    fake.edit_text[id] = text;
    fake.events.push_back("settext " + std::to_string(id) + " " + text);
}

static int fake_get_check(void *context, int id)
{
    fake_platform &fake = of(context);
    return fake.radio_check[id];
}

static void fake_set_check(void *context, int id, int checked)
{
    fake_platform &fake = of(context);
    fake.radio_check[id] = checked;
    fake.events.push_back("check " + std::to_string(id) + " " + std::to_string(checked));
}

static void fake_paint(void *context)
{
    fake_platform &fake = of(context);
    fake.events.push_back("paint");
}

static const platform_ops fake_ops = {
    fake_write,    fake_read,     fake_purge,     fake_rts,       fake_sleep, fake_text_length,
    fake_get_text, fake_set_text, fake_get_check, fake_set_check, fake_paint,
};

fake_platform::fake_platform()
{
    line.platform = platform_seam{&fake_ops, this};
}

fake_platform &install_fake_platform()
{
    static std::unique_ptr<fake_platform> current;
    current = std::make_unique<fake_platform>();
    return *current;
}
