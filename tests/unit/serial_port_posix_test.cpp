/*
 * Tests the POSIX serial port layer against a pseudo-terminal. The fixture opens a pty master and
 * gives its slave path to serial_port_open, so the master plays the box at the far end of the
 * line. The tests cover the termios settings the open applies and whether bytes pass through
 * unchanged in both directions. They also cover the read timeout pace, input purging, hang-up
 * detection and exclusive access, both through flock and through LCK.. lock files in a per-test
 * folder. Parameterised cases check how failed opens are reported and that a closed port neither
 * touches anything nor waits. SetUp must run before open_port, and TearDown closes the port before
 * the master.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "core/serial_port.h"
#include "unix/serial_line.h"

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The port opened on a pty's slave end; the test plays the box on the master.
class PtyPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        // O_NOCTTY keeps the master from becoming the test process's controlling terminal.
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        // ptsname returns static storage, so the path is copied into a string before anything else
        // can overwrite it.
        slave_ = ptsname(master_);
    }
    void TearDown() override
    {
        // This also runs after a test has closed the port itself or never opened it, so the tests
        // rely on a repeated close doing nothing.
        serial_port_close(port_);
        // Tests that hang up the box set master_ to -1 themselves, so it is not closed a second
        // time.
        if (master_ >= 0)
            close(master_);
    }

    // A failed ASSERT here returns from this helper only, not from the test; the detail is
    // streamed only when the assertion fails.
    void open_port() { ASSERT_EQ(serial_port_open(port_, slave_.c_str()), PORT_OK) << serial_port_error_detail(port_); }

    void box_sends(const std::string &bytes)
    {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // What the box received, waiting up to two seconds for `count` bytes.
    std::string box_receives(std::size_t count)
    {
        std::string got;
        // The total budget is two seconds, with each poll waiting at most 100 ms. A byte that
        // never arrives therefore ends the loop at the deadline with a short string instead of
        // blocking, and the caller's comparison shows what did arrive.
        auto deadline = steady_clock::now() + milliseconds(2000);
        while (got.size() < count && steady_clock::now() < deadline) {
            pollfd p = {master_, POLLIN, 0};
            // Both a poll timeout and a poll error simply retry until the deadline.
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buffer[256];
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    // The bytes the port delivers until a read comes back empty.
    std::string port_reads()
    {
        std::string got;
        unsigned char byte = 0;
        // The loop ends on the first read that returns anything but 1. With VTIME 1 that happens
        // about 100 ms after the last byte arrives.
        while (serial_port_read_byte(port_, &byte) == 1)
            got.push_back(static_cast<char>(byte));
        return got;
    }

    // -1 means no master is open; TearDown checks this before closing.
    int master_ = -1;
    std::string slave_;
    // This starts closed; every test opens it through open_port or serial_port_open.
    serial_port port_;
};

TEST_F(PtyPort, OpenSetsRaw300Baud8N1WithReadTimeout)
{
    open_port();
    // The master's ioctls act on the slave's settings.
    termios line;
    ASSERT_EQ(tcgetattr(master_, &line), 0);
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B300));
    EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B300));
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // No parity, one stop bit and no hardware flow control, i.e. 8N1.
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // CLOCAL ignores the modem control lines and CREAD enables the receiver.
    EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    // Without these flags, XON/XOFF flow control, CR/LF translation and eighth-bit stripping would
    // alter or swallow bytes.
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    // Raw mode: no line buffering, echo, signal characters or extended input processing.
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // VMIN 0 with VTIME 1 makes each read return after at most a tenth of a second, with nothing
    // if no byte came.
    EXPECT_EQ(line.c_cc[VMIN], 0);
    EXPECT_EQ(line.c_cc[VTIME], 1);
    EXPECT_TRUE(serial_port_is_open(port_));
}

TEST_F(PtyPort, WriteArrivesWholeAndUnchanged)
{
    open_port();
    // \x11 and \x13 are the XON/XOFF characters, and \r\n would be mapped if output processing
    // were on. The 300 extra bytes exceed box_receives's 256-byte buffer, so the reply must be
    // assembled from several reads.
    std::string command = "*stop\r\n\x11\x13";
    command += std::string(300, 'w');
    serial_port_write(port_, command.data(), command.size());
    EXPECT_EQ(box_receives(command.size()), command);
}

TEST_F(PtyPort, ReadDeliversBytesUnchanged)
{
    open_port();
    box_sends("OK\r\n\x11\x13\x7f");
    EXPECT_EQ(port_reads(), "OK\r\n\x11\x13\x7f");
}

TEST_F(PtyPort, ReadWithNothingWaitingGivesUpAfterTheTimeout)
{
    open_port();
    unsigned char byte = 0;
    auto start = steady_clock::now();
    EXPECT_EQ(serial_port_read_byte(port_, &byte), 0);
    auto took = steady_clock::now() - start;
    // VTIME 1 is 100 ms. The lower bound of 50 ms leaves slack for timer granularity, and the
    // upper bound catches a read that blocks.
    EXPECT_GE(took, milliseconds(50));
    EXPECT_LT(took, milliseconds(2000));
}

TEST_F(PtyPort, PurgeDropsWaitingInputOnly)
{
    open_port();
    box_sends("stale");
    // The pause lets "stale" reach the slave's input queue; a purge that ran first would leave
    // "stale" to be read.
    usleep(100 * 1000);
    serial_port_purge_input(port_);
    box_sends("X");
    EXPECT_EQ(port_reads(), "X");
}

TEST_F(PtyPort, HungUpDeviceKeepsTheReadPace)
{
    open_port();
    close(master_);
    master_ = -1;
    unsigned char byte = 0;
    auto start = steady_clock::now();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(serial_port_read_byte(port_, &byte), 0);
    auto took = steady_clock::now() - start;
    // Three reads at a 100 ms timeout each give about 300 ms. Reading at least 250 ms shows that
    // the port still paces reads after the hang-up instead of returning at once.
    EXPECT_GE(took, milliseconds(250));
    EXPECT_LT(took, milliseconds(3000));

    start = steady_clock::now();
    serial_port_write(port_, "*stop\r", 6);
    // The write to a hung-up line must return rather than block.
    EXPECT_LT(steady_clock::now() - start, milliseconds(2000));
}

TEST_F(PtyPort, ABoxThatWentAwayIsToldFromAQuietLine)
{
    open_port();
    unsigned char byte = 0;
    // The first read times out on a quiet line with the master still open, which must not count as
    // gone.
    EXPECT_EQ(serial_port_read_byte(port_, &byte), 0);
    EXPECT_FALSE(serial_port_gone(port_)) << "a quiet line is no hang-up";
    close(master_);
    master_ = -1;
    EXPECT_EQ(serial_port_read_byte(port_, &byte), 0);
    EXPECT_TRUE(serial_port_gone(port_));
    EXPECT_STRNE(serial_port_error_detail(port_), "");
    serial_port_close(port_);
    // Closing clears the gone flag along with the rest of the port state.
    EXPECT_FALSE(serial_port_gone(port_));
}

TEST_F(PtyPort, SecondOpenerIsBusyUntilTheFirstCloses)
{
    open_port();
    int second = -1;
    char detail[PORT_ERROR_DETAIL_SIZE] = "";
    // The lower-level open reports the result through an out-parameter for the descriptor and a
    // detail buffer.
    EXPECT_EQ(serial_line_open(slave_.c_str(), &second, detail, sizeof detail), PORT_BUSY);
    EXPECT_STRNE(detail, "");

    serial_port_close(port_);
    ASSERT_EQ(serial_line_open(slave_.c_str(), &second, detail, sizeof detail), PORT_OK) << detail;
    // A descriptor from serial_line_open belongs to no serial_port, so it is closed directly.
    serial_line_close(second);
}

TEST_F(PtyPort, AnotherProgramsLockMakesItBusy)
{
    // flock locks belong to an open file description, so this separate open conflicts with the
    // port's lock even inside the same process.
    int holder = open(slave_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    EXPECT_EQ(serial_port_open(port_, slave_.c_str()), PORT_BUSY);
    EXPECT_FALSE(serial_port_is_open(port_));
    close(holder);
}

// The lock files serial terminals leave, in a folder of the test's own.
class PtyPortLockFile : public PtyPort {
protected:
    void SetUp() override
    {
        PtyPort::SetUp();
        char folder[] = "/tmp/torva-lock-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        // Overwriting the variable points every lock-file lookup at this test's own folder.
        setenv("TORVA_LOCK_DIR", folder, 1);
        // ptsname gives "/dev/pts/N". Dropping "/dev/" and replacing slashes makes "pts_N", so the
        // lock becomes folder/LCK..pts_N.
        std::string name = slave_.substr(5);
        for (char &c : name)
            c = c == '/' ? '_' : c;
        lock_ = folder_ + "/LCK.." + name;
    }
    void TearDown() override
    {
        PtyPort::TearDown();
        unsetenv("TORVA_LOCK_DIR");
        // mkdtemp names contain no quote, so single quotes are enough to keep the path one shell
        // word.
        std::string remove = "rm -rf '" + folder_ + "'";
        ASSERT_EQ(system(remove.c_str()), 0);
    }
    void write_lock(const std::string &text)
    {
        // O_TRUNC makes write_lock("") leave an empty file.
        int fd = open(lock_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    std::string read_lock()
    {
        // The buffer is zero-initialised and the read takes at most 63 bytes.
        char text[64] = {};
        int fd = open(lock_.c_str(), O_RDONLY);
        if (fd < 0)
            return "";
        ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : "";
    }
    std::string folder_;
    std::string lock_;
};

TEST_F(PtyPortLockFile, IsTakenWithThePidAndRemovedOnClose)
{
    open_port();
    char expected[32];
    // The lock holds the pid right-aligned in ten columns plus a newline; pid 4242 becomes six
    // spaces, "4242" and "\n".
    std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(getpid()));
    EXPECT_EQ(read_lock(), expected);
    serial_port_close(port_);
    EXPECT_NE(access(lock_.c_str(), F_OK), 0);
}

TEST_F(PtyPortLockFile, ALiveHoldersLockMakesItBusyWithoutOpeningTheDevice)
{
    // This is pid 1 in the ten-column form. Pid 1 exists on any running system, so the holder
    // counts as alive.
    write_lock("         1\n");
    EXPECT_EQ(serial_port_open(port_, slave_.c_str()), PORT_BUSY);
    EXPECT_FALSE(serial_port_is_open(port_));
    EXPECT_NE(std::string(serial_port_error_detail(port_)).find("process 1"), std::string::npos);
    // Refused before the open: the device was never held, so it can be locked.
    int fd = open(slave_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes flock fail immediately if the device were still locked, instead of waiting.
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
    EXPECT_EQ(read_lock(), "         1\n") << "another's lock is never removed";
}

TEST_F(PtyPortLockFile, AStaleLockFromAProcessThatEndedIsReplaced)
{
    // The child exits at once and is reaped by waitpid, so its pid names a process that has ended.
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    write_lock(std::to_string(child) + "\n");
    open_port();
    // stol skips the leading spaces of the padded pid.
    EXPECT_EQ(std::stol(read_lock()), static_cast<long>(getpid()));
}

TEST_F(PtyPortLockFile, AnotherPortOfThisProcessOnTheSameDeviceLeavesItsLockAlone)
{
    open_port();
    const std::string taken = read_lock();
    // The lock file already names this process's pid, yet a second port must still be refused.
    serial_port second;
    EXPECT_EQ(serial_port_open(second, slave_.c_str()), PORT_BUSY);
    EXPECT_EQ(read_lock(), taken) << "the first port's lock is neither replaced nor removed";
    // Closing a port whose open failed must not remove the lock that the first port owns.
    serial_port_close(second);
    EXPECT_EQ(read_lock(), taken);
    serial_port_close(port_);
    EXPECT_NE(access(lock_.c_str(), F_OK), 0);
}

TEST_F(PtyPortLockFile, ASymbolicLinkInItsPlaceIsNeverFollowed)
{
    const std::string target = folder_ + "/target";
    write_lock("");
    // Only the path is needed; unlinking the file frees it for the symbolic link.
    unlink(lock_.c_str());
    // The link points at a path that does not exist, so any open that followed it with O_CREAT
    // would create target.
    ASSERT_EQ(symlink(target.c_str(), lock_.c_str()), 0);
    EXPECT_EQ(serial_port_open(port_, slave_.c_str()), PORT_BUSY);
    EXPECT_NE(access(target.c_str(), F_OK), 0) << "nothing was written through the link";
}

struct open_failure {
    // label is what PrintTo shows for the case in test names and failure messages.
    const char *label;
    const char *device;
    port_status expected;
};

// GoogleTest finds this overload through argument-dependent lookup and uses it in place of a byte
// dump of the struct.
void PrintTo(const open_failure &c, std::ostream *os)
{
    *os << c.label;
}

class SerialPortOpenFailure : public ::testing::TestWithParam<open_failure> {};

TEST_P(SerialPortOpenFailure, ReportsWhyAndStaysClosed)
{
    const open_failure &c = GetParam();
    serial_port port_;
    EXPECT_EQ(serial_port_open(port_, c.device), c.expected);
    EXPECT_FALSE(serial_port_is_open(port_));
    EXPECT_STRNE(serial_port_error_detail(port_), "");

    // Closed: the operations touch nothing and do not wait.
    unsigned char byte = 'G';
    auto start = steady_clock::now();
    serial_port_write(port_, "*stop\r", 6);
    serial_port_purge_input(port_);
    serial_port_set_rts(port_, 1);
    // A closed port must leave the byte as 'G', and none of the four calls may wait out the 100 ms
    // read timeout.
    EXPECT_EQ(serial_port_read_byte(port_, &byte), 0);
    EXPECT_EQ(byte, 'G');
    EXPECT_LT(steady_clock::now() - start, milliseconds(50));
}

// A missing path and a missing folder count as not found. /dev/null opens but is not a terminal,
// and the root folder fails to open as a device.
INSTANTIATE_TEST_SUITE_P(
    Devices, SerialPortOpenFailure,
    ::testing::Values(open_failure{"missing path", "/dev/torva-no-such-port", PORT_NOT_FOUND},
                      open_failure{"missing folder", "/no/such/folder/ttyUSB0", PORT_NOT_FOUND},
                      open_failure{"not a terminal", "/dev/null", PORT_NOT_SERIAL},
                      open_failure{"a folder", "/", PORT_OPEN_FAILED}));

TEST(SerialPortAccess, ADeviceThisUserMayNotOpenIsNoAccess)
{
    serial_port port_;
    // Permission bits do not stop root, so the case cannot be tested as root.
    if (geteuid() == 0)
        GTEST_SKIP() << "root opens anything";
    char path[] = "/tmp/torva-locked-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // With mode 0, a non-root open fails with a permission error, which must map to
    // PORT_NO_ACCESS.
    chmod(path, 0);
    EXPECT_EQ(serial_port_open(port_, path), PORT_NO_ACCESS);
    unlink(path);
}
