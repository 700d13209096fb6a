// Fault scenarios of the card simulator: which commands it refuses, which
// checksums it answers RESEND or corrupts, which replies it drops, delays,
// rewrites or surrounds with stray datagrams.
//
// Scenario file: one rule per line, "#" starts a comment, blank lines are ignored.
//
//   <action> key=value ...
//
// Actions:
//   refuse    answer the matched command with code=<n> alone, without carrying it out
//   resend    answer RESEND to the matched checksums the card receives after "W" data
//   corrupt   send sum+1 as the checksum of the matched blocks the card sends for "R"
//             (every sending counts, a repeat after RESEND too)
//   drop      send no reply to the matched command; line=<i> drops only reply line i
//             (cmd=ack: of the block sent again after the host's RESEND)
//   lose      the matched datagram from the computer never reaches the card (cmd=data
//             counts the data lines after "W", cmd=ack the host's OK or RESEND after "R"
//             data, cmd=checksum the checksum lines after "W" data)
//   delay     wait ms=<n> before the reply to the matched command; line=<i> waits only
//             before reply line i, after the lines before it went out
//   hold      the network holds the reply to the matched command (line=<i>: only reply
//             line i) back ms=<n> while the card goes on, so that later datagrams overtake it
//   foreign   before the reply, send a datagram from address=<a> (default 127.41.8.11)
//             holding text=<t> (default: the reply's first line)
//   oversize  before the reply, send a datagram of bytes=<n> bytes from the card's address
//   replace   send text=<t> (raw bytes, no line end added) in place of reply line line=<i>
//             (default 0)
//   epm       answer the matched "* E" (the default cmd) with the result class class=<k>
//             and the detail detail=<d> (each sent as given, default 0), after a run of
//             ms=<n>; the byte code is checked as usual, and a class other than "0" leaves
//             the card's hardware information as it was. With line drop or delay rules on
//             the same command it also answers with one line only, or late.
//
// Keys that select what a rule counts:
//   cmd=<word>  the command word: "?", "J", "P", "W", "* E", ...; the word "checksum"
//               stands for the checksum line after "W" data, "ack" for the host's OK or
//               RESEND after "R" data (drop, delay and replace then shape the block sent
//               again). Without cmd every command counts (data, checksum and OK/RESEND lines
//               never do). resend and corrupt ignore cmd.
//   n=<N>       first occurrence affected, counting from 1 (default 1)
//   count=<K>   occurrences affected from the N-th on (default 1)
//
// A value may stand in double quotes, with the escapes \r \n \t \\ \" and \xHH.
//
// Examples:
//   refuse cmd=P n=2 code=9          # the second "P" is answered 9
//   resend n=1 count=2               # the first two checksums draw RESEND
//   corrupt n=1                      # the first block read back carries sum+1
//   drop cmd="* F"                   # "* F" goes unanswered
//   lose cmd=data n=5                # the fifth data line never arrives
//   delay cmd=J ms=300
//   hold cmd=C ms=1200               # the copy's answer overtaken by later ones
//   foreign cmd=K address=127.41.8.12
//   oversize cmd=J bytes=2000
//   replace cmd=J line=1 text="1234\r\n"
//   epm class=3 detail=4294967295 ms=2500   # "* E" answers 3 and 4294967295 after 2.5 s
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cardsim {

inline constexpr const char* DEFAULT_FOREIGN_ADDRESS = "127.41.8.11";
// The pseudo command word of the checksum line that ends "W" data.
inline constexpr const char* CHECKSUM_WORD = "checksum";
// The pseudo command words of "lose": a data line after "W", the host's answer to "R" data.
inline constexpr const char* DATA_WORD = "data";
inline constexpr const char* ACK_WORD = "ack";

enum class FaultAction {
    Refuse,
    Resend,
    CorruptChecksum,
    Drop,
    Delay,
    Hold,
    ForeignSource,
    Oversize,
    Replace,
    Epm,
    Lose
};

struct FaultRule {
    FaultAction action = FaultAction::Refuse;
    std::string command; // command word counted; empty: every command
    int nth = 1;         // first occurrence affected, from 1
    int count = 1;       // occurrences affected from the nth on
    int code = 1;        // Refuse: the return code sent
    int delayMs = 0;     // Delay, Hold
    std::string address; // ForeignSource: source address; empty: DEFAULT_FOREIGN_ADDRESS
    int bytes = 0;       // Oversize: datagram size
    int line = -1;       // Drop: the reply line dropped, -1 all; Replace: the line replaced, -1 the first;
                         // Delay, Hold: the reply line delayed or held, -1 the whole reply
    bool hasText = false;
    std::string text;              // Replace, ForeignSource (when hasText): raw datagram bytes
    std::string resultClass = "0"; // Epm: the first answer line, without its line end
    std::string detail = "0";      // Epm: the second answer line, without its line end
};

struct Scenario {
    std::vector<FaultRule> rules;
};

// Builders for the C++ side of scenarios.
namespace fault {
FaultRule Refuse(std::string command, int nth, int code);
FaultRule Resend(int nth, int count = 1);
FaultRule CorruptChecksum(int nth, int count = 1);
FaultRule Drop(std::string command, int nth, int line = -1);
FaultRule Delay(std::string command, int nth, int delayMs, int line = -1);
// The network holds the reply (or its line) back holdMs while later datagrams overtake it.
FaultRule Hold(std::string command, int nth, int holdMs, int line = -1);
FaultRule ForeignSource(std::string command, int nth, std::string address = {});
FaultRule Oversize(std::string command, int nth, int bytes);
FaultRule Replace(std::string command, int nth, int line, std::string text);
// "* E" number nth answers resultClass and detail after runMs.
FaultRule Epm(int nth, std::string resultClass, std::string detail, int runMs = 0);
// The nth (and count-1 after it) datagram of the computer counted by command never reaches the card.
FaultRule Lose(std::string command, int nth, int count = 1);
} // namespace fault

// Ranges of a rule's numbers; a scenario holding anything outside them is refused.
inline constexpr int SCENARIO_MAX_OCCURRENCE = 1000000; // n and count: 1..this
inline constexpr int SCENARIO_MAX_CODE = 999;           // code: 0..this
inline constexpr int SCENARIO_MAX_DELAY_MS = 600000; // ms: 0..this; also the longest total delay of a reply
inline constexpr int SCENARIO_MAX_DATAGRAM = 65507;  // bytes: 0..this
inline constexpr int SCENARIO_MAX_LINE = 1000;       // line: -1..this

// False with a message naming the number and its range when a rule's number is out of range.
bool CheckFaultRule(const FaultRule& rule, std::string& error);
// The same for every rule of a scenario built in C++; the message names the rule (from 1).
bool CheckScenario(const Scenario& scenario, std::string& error);

// Parses scenario text (the file format above) into scenario; false with the
// offending line in error.
bool ParseScenario(std::string_view text, Scenario& scenario, std::string& error);
bool LoadScenarioFile(const std::string& path, Scenario& scenario, std::string& error);

// The file format in a few lines, for --help.
extern const char* const SCENARIO_FORMAT_HELP;

} // namespace cardsim
