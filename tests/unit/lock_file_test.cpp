// The serial terminals' lock file, taken by runs that start in the same
// instant, and by the boxes of one run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <new>
#include <string>

#include "core/serial_port.h"
#include "unix/lock_file.h"

namespace {

const char *const DEVICE = "/dev/torva-race-port";
const int RACE_ROUNDS = 150;

// A lock folder of the test's own.
class LockFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/torva-lock-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        setenv("TORVA_LOCK_DIR", folder, 1);
        lock_ = folder_ + "/LCK..torva-race-port";
    }
    void TearDown() override
    {
        unsetenv("TORVA_LOCK_DIR");
        std::string remove = "rm -rf '" + folder_ + "'";
        ASSERT_EQ(system(remove.c_str()), 0);
    }
    void write_lock(const std::string &text)
    {
        int fd = open(lock_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    std::string read_lock()
    {
        char text[64] = {};
        int fd = open(lock_.c_str(), O_RDONLY);
        if (fd < 0)
            return "";
        ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : "";
    }
    // A pid no process has any more.
    static pid_t ended_pid()
    {
        pid_t child = fork();
        if (child == 0)
            _exit(0);
        waitpid(child, nullptr, 0);
        return child;
    }
    std::string folder_;
    std::string lock_;
};

struct race_case {
    const char *label;
    bool stale_lock_first;
};

void PrintTo(const race_case &c, std::ostream *os)
{
    *os << c.label;
}

// What the two runs of a round share: a page both see.
struct race_round {
    std::atomic<int> arrived;
    std::atomic<char> child_got;
    std::atomic<bool> ended;
};

char letter_for(lock_file_result got)
{
    return got == LOCK_FILE_TAKEN ? 'T' : got == LOCK_FILE_HELD ? 'H' : 'U';
}

// Two runs that ask for the lock in the same instant, round after round: the
// test and a child forked for the round. A new child's first steps are slow
// (its pages are copied as it touches them), as a run's are when it starts.
class LockFileRace : public LockFolder, public ::testing::WithParamInterface<race_case> {
protected:
    void SetUp() override
    {
        LockFolder::SetUp();
        void *shared = mmap(nullptr, sizeof(race_round), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(shared, MAP_FAILED);
        round_ = new (shared) race_round{};
    }
    void TearDown() override
    {
        munmap(round_, sizeof(race_round));
        LockFolder::TearDown();
    }

    // Both leave here together.
    void meet()
    {
        round_->arrived.fetch_add(1);
        while (round_->arrived.load() < 2)
            sched_yield();
    }

    // Takes the lock, holds it until told the round is over, and says what it got.
    [[noreturn]] void child_races()
    {
        meet();
        char path[PORT_LOCK_PATH_SIZE];
        char detail[PORT_ERROR_DETAIL_SIZE];
        std::uint64_t inode = 0;
        const lock_file_result got = take_lock_file(DEVICE, path, sizeof path, inode, detail, sizeof detail);
        round_->child_got.store(letter_for(got));
        while (!round_->ended.load())
            sched_yield();
        if (got == LOCK_FILE_TAKEN)
            release_lock_file(path, inode);
        _exit(0);
    }

    // What the two runs got, sorted: "HT" is one taken, one held.
    std::string race_once()
    {
        round_->arrived.store(0);
        round_->child_got.store('\0');
        round_->ended.store(false);
        const pid_t child = fork();
        if (child == 0)
            child_races();
        meet();
        char path[PORT_LOCK_PATH_SIZE];
        char detail[PORT_ERROR_DETAIL_SIZE];
        std::uint64_t inode = 0;
        const lock_file_result got = take_lock_file(DEVICE, path, sizeof path, inode, detail, sizeof detail);
        while (round_->child_got.load() == '\0')
            sched_yield();
        std::string both{letter_for(got), round_->child_got.load()};
        round_->ended.store(true);
        waitpid(child, nullptr, 0);
        if (got == LOCK_FILE_TAKEN)
            release_lock_file(path, inode);
        if (both[0] > both[1])
            std::swap(both[0], both[1]);
        return both;
    }

    race_round *round_;
};

TEST_P(LockFileRace, ExactlyOneOfTwoRunsStartingTogetherTakesIt)
{
    const pid_t ended = ended_pid();
    int both_took = 0, other = 0;
    std::string other_outcome;
    for (int round = 0; round < RACE_ROUNDS; ++round) {
        if (GetParam().stale_lock_first)
            write_lock(std::to_string(ended) + "\n");
        const std::string outcome = race_once();
        if (outcome == "TT")
            ++both_took;
        else if (outcome != "HT" && ++other == 1)
            other_outcome = outcome;
        ASSERT_NE(access(lock_.c_str(), F_OK), 0) << "the taker's lock outlived it in round " << round;
    }
    EXPECT_EQ(both_took, 0) << "rounds in which both runs took the lock, of " << RACE_ROUNDS;
    EXPECT_EQ(other, 0) << "rounds with another outcome, the first: " << other_outcome;
}

template <typename Case> std::string label_name(const ::testing::TestParamInfo<Case> &row)
{
    std::string name;
    for (const char *c = row.param.label; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Folders, LockFileRace,
                         ::testing::Values(race_case{"an empty folder", false},
                                           race_case{"a stale lock in place", true}),
                         label_name<race_case>);

// A lock in place that is no one's stale lock to take over.
struct lock_in_place {
    const char *label;
    // "%pid": this process's pid, as the lock file's text; "%binary": as a
    // native int, the old binary form.
    const char *text;
    int age_seconds;
    lock_file_result expected;
};

void PrintTo(const lock_in_place &c, std::ostream *os)
{
    *os << c.label;
}

class LockFileInPlace : public LockFolder, public ::testing::WithParamInterface<lock_in_place> {};

TEST_P(LockFileInPlace, IsKeptOrReplacedAsItsOwnerAndAgeSay)
{
    const lock_in_place &c = GetParam();
    std::string text = c.text;
    if (text == "%pid") {
        text = std::to_string(getpid()) + "\n";
    } else if (text == "%binary") {
        const int pid = getpid();
        text.assign(reinterpret_cast<const char *>(&pid), sizeof pid);
    }
    write_lock(text);
    const timeval then[2] = {{time(nullptr) - c.age_seconds, 0}, {time(nullptr) - c.age_seconds, 0}};
    ASSERT_EQ(utimes(lock_.c_str(), then), 0);
    char path[PORT_LOCK_PATH_SIZE];
    char detail[PORT_ERROR_DETAIL_SIZE];
    std::uint64_t inode = 0;
    EXPECT_EQ(take_lock_file(DEVICE, path, sizeof path, inode, detail, sizeof detail), c.expected) << detail;
    if (c.expected == LOCK_FILE_HELD) {
        EXPECT_EQ(read_lock(), text) << "a lock that is not stale is never replaced";
        EXPECT_STRNE(detail, "");
    } else {
        EXPECT_EQ(std::stol(read_lock()), static_cast<long>(getpid()));
        release_lock_file(path, inode);
    }
    EXPECT_EQ(access(lock_.c_str(), F_OK) == 0, c.expected == LOCK_FILE_HELD);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, LockFileInPlace,
    ::testing::Values(lock_in_place{"this process's pid in a lock it did not make", "%pid", 60, LOCK_FILE_HELD},
                      lock_in_place{"this process's pid in the old binary form", "%binary", 60, LOCK_FILE_HELD},
                      // As long as the binary form: init's pid, always alive.
                      lock_in_place{"a pid of four bytes of text", "  1\n", 60, LOCK_FILE_HELD},
                      lock_in_place{"no pid yet, just made", "", 0, LOCK_FILE_HELD},
                      lock_in_place{"no pid, a minute old", "", 60, LOCK_FILE_TAKEN}),
    label_name<lock_in_place>);

} // namespace
