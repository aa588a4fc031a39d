// The controller's command language: every command this program sends.
//
// A command leaves the port as exactly these bytes: no line end, no NUL.
// Replies are lines ending in a line feed; see link.h for how they
// are assembled.
#pragma once

#define CMD_WAKE "*3WIR"
#define CMD_STOP "*stop"

#define CMD_QUERY_DIR "*dir?"
#define CMD_QUERY_RMD "*rmd?"
#define CMD_QUERY_INFO "*info"
#define CMD_QUERY_VERS "*vers"
#define CMD_QUERY_SPB "*spb?"
#define CMD_QUERY_SPN "*spn?"
#define CMD_QUERY_SPP "*spp?"

#define CMD_DIR_CCW "*fdir0000"
#define CMD_DIR_CW "*fdir0001"
#define CMD_RVMD_DISABLED "*rvmd0000"
#define CMD_RVMD_TIMED_N "*rvmd0078"
#define CMD_RVMD_CONT_N "*rvmd0093"
#define CMD_RVMD_TIMED_NC "*rvmd0108"

// Speed setting commands: prefix followed by exactly four decimal digits.
#define CMD_SPEED_NC_PREFIX "*ncon"
#define CMD_SPEED_N_PREFIX "*ntrl"
#define CMD_SPEED_P_PREFIX "*phse"

// The one reply that counts as the link check's answer, compared exactly.
#define REPLY_OK "ok"

// Values the controller uses in its direction and reversing-mode replies.
enum {
    DIRECTION_CCW = 0,
    DIRECTION_CW = 1,
};
enum {
    RVMD_DISABLED = 0,
    RVMD_TIMED_N = 78,
    RVMD_CONT_N = 93,
    RVMD_TIMED_NC = 108,
};

// Reads a reply as a base-10 integer the way the C library's string-to-integer
// conversion does: leading white space, an optional sign, then digits up to the
// first other character. No digits read as 0. Values beyond the signed 32-bit
// range saturate at its nearest end, on every platform alike.
int read_decimal(const char *text);
