// The network layer of the card link: the UDP socket that carries one command
// line or reply line per datagram, the host's interface table, and the static
// ARP binding of the card's IP address to its MAC address.
#pragma once

#include "link/card_address.h"
#include "link/notifier.h"
#include "link/outcome.h"
#include "link/platform.h"
#include "link/udp_port.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr std::uint16_t CARD_UDP_PORT = 41825;
inline constexpr int SEND_PAUSE_MS = 35;
inline constexpr int RECEIVE_TIMEOUT_MS = 200;
// How long after a reply timed out its answer, or the rest of it, may still come. The
// replies carry no sequence number, so nothing is sent to the card until this long after
// a time-out: whatever the card sends meanwhile is dropped and can never pass for the
// answer to a later command. A card that answers in time never waits for it.
inline constexpr int LATE_ANSWER_WINDOW_MS = 2000;
// The shorter quiet after a failure of a step whose answers are return codes, OK and RESEND only
// (the firmware update's erase and write steps, while recovery is on). A late line taken for one
// of their answers can at worst make a step look done or refused, which the update's read-back
// of the whole area then reports; it can never become a value shown. 400 ms is twice the
// time-out: with the time-out before it, the card's late answers have 0.6 s after the request to
// come and be dropped, three times what the card is given to answer at all.
inline constexpr int CODE_ANSWER_WINDOW_MS = 400;

// What the answers of the exchange under way can carry. It decides how long the link keeps quiet
// after one of them did not come or came wrong: a failure of a step with data answers, or a data
// step after any failure, waits the whole late-answer window since that failure.
enum class AnswerKind {
    Data,      // values, data lines or sums: the whole late-answer window
    CodesOnly, // return codes, OK and RESEND only: CODE_ANSWER_WINDOW_MS
};

// Starts the platform's sockets library; 0, or -1 after its error box.
int StartNetworking(CNotifier& notifier);

// Timing and ports of a link. The product always uses the defaults; tests may
// run on other ports or with a shorter pause.
struct LinkTiming {
    std::uint16_t localPort = CARD_UDP_PORT; // port the link binds on all local addresses
    std::uint16_t cardPort = CARD_UDP_PORT;  // port every datagram is sent to
    int pauseMs = SEND_PAUSE_MS;             // pause before every datagram
    int timeoutMs = RECEIVE_TIMEOUT_MS;      // wait for one reply line
};

// Why the last send or receive of a link failed, for callers that tell causes apart (the text
// for the user is in the link's error box and LastError).
enum class LinkFailure {
    None,               // the last step did not fail in the link
    TimedOut,           // no reply reached this computer within the time-out
    LostOnThisComputer, // no reply in time, and this computer dropped datagrams meanwhile
    TooLong,            // a datagram longer than the link takes
    NoDestination,      // no card address yet
    Socket,             // the system refused to send
};

// What one card's channel saw: the figures of its link, for the results and the log.
struct LinkFigures {
    std::uint64_t sent = 0;       // datagrams sent to the card
    std::uint64_t received = 0;   // datagrams taken from it as answers
    std::uint64_t timeouts = 0;   // answers that did not come in time
    std::uint64_t resends = 0;    // blocks sent or taken again after RESEND
    std::uint64_t recoveries = 0; // times the link was brought back in step with the card
    std::uint64_t dropped = 0;    // late or stray datagrams dropped (from the card or another source)
    double rttMedianMs = 0;       // from a request to the first line of its answer
    double rttWorstMs = 0;
};

// The host's IPv4 address table, in the order the system gives it.
struct CIpAddrTable {
    std::vector<platform::InterfaceRow> rows;
};

// One card's channel: its address and ARP entry, the datagrams from it, its pause, its time-outs
// and its late answers. A link made alone owns its port; links made on a shared port (one per
// card) talk to many cards through one socket at once, each from its own thread.
class CUdpLink {
public:
    explicit CUdpLink(CNotifier* notifier = nullptr, LinkTiming timing = {});
    // A channel on a port that the caller opened and keeps until every link on it is gone;
    // timing.localPort is the port's business then.
    CUdpLink(CUdpPort& port, CNotifier* notifier, LinkTiming timing = {});
    ~CUdpLink();
    CUdpLink(const CUdpLink&) = delete;
    CUdpLink& operator=(const CUdpLink&) = delete;

    // Opens the UDP socket and binds it to the local port on every address; 0, or -1 after its box.
    // On the card's fixed port it first claims that port for this program: a second program on
    // the same host is refused with a box instead of taking the first one's replies. On a shared
    // port it only checks that the port is open (-1 without a box when not).
    int OpenSocket();
    // Sends text + CR LF as one datagram to the card after the pause; 0, or -1 after its box.
    int SendCommand(const char* text);
    // Takes one datagram from the card; line points into m_rxBuffer (NUL-terminated) or is null on -1.
    // A reply is on time when it reached this computer within the time-out after the last exchange
    // with the card (the request, the reply line before it, or a fixed wait), however late the
    // calling thread gets to look.
    int ReceiveReply(char*& line);
    // Why the last failed send or receive failed (None after a send that went out).
    LinkFailure LastFailure() const { return m_lastFailure; }
    // Datagrams this computer dropped since the last request left that may have been this card's.
    std::uint64_t LostSinceRequest() const;
    // A line came where another was due (a value or data line where a return code should stand):
    // a line of the answer was lost, on this computer when it dropped datagrams since the request,
    // else on the way. Recorded and shown as a reply that did not come, never as the card's
    // refusal; the rest of the answer is dropped like a late one. inBlock: the line (a block's sum)
    // came where a data line of the block should stand.
    void ReportLostLine(const char* line, bool inBlock = false);
    // The line last taken from the card was a late one, dropped by the caller: it counts as dropped,
    // not received.
    void NoteLateLineDropped();
    // Waits ms milliseconds (the card's own work after some commands), keeping the window served.
    // The pause before the next datagram comes on top of the wait, never inside it.
    void Wait(int ms);

    // Reads the host's interface table once; 0, or -1 after its box.
    int LoadInterfaceTable();
    // Makes the card's IP the destination of every datagram and binds it to its MAC in the ARP
    // table on the first interface whose subnet holds it; 0, or -1 after its box.
    int BindArpEntry(const CardAddress& card);
    // Removes every ARP entry this link created; 0, -1 without a table (no box) or after a box.
    int UnbindArpEntry();
    // After BindArpEntry: when a permanent entry that this link did not make binds the card's IP
    // to another MAC than the typed one (it is left as it is), the sentence that says so, for
    // the box after a failed handshake; empty otherwise.
    const std::wstring& ForeignArpEntryText() const { return m_strForeignArpEntry; }

    // Watches every datagram sent to the card and every datagram taken from it, a late one that is
    // dropped and one too long to take included (a log). kept bytes are at data; length is the
    // datagram's own, larger than kept only for one that was too long.
    using DatagramObserver =
        std::function<void(bool sent, const char* data, std::size_t kept, std::size_t length)>;
    void SetDatagramObserver(DatagramObserver observer) { m_observer = std::move(observer); }

    // Where boxes and progress go; never null (standard error when none was given). While a step
    // that may be mended runs, its error boxes are held back (HoldBoxes).
    CNotifier& Notifier() const { return m_holder; }
    // Holds back error boxes from now on (true), or shows them again as they come (false).
    void HoldBoxes(bool hold) { m_holder.Hold(hold); }
    // Shows the boxes held back, in their order, or forgets them.
    void ReleaseBoxes() { m_holder.Release(); }
    void ForgetBoxes() { m_holder.Forget(); }
    std::size_t HeldBoxes() const { return m_holder.Count(); }
    void ForgetBoxesAfter(std::size_t count) { m_holder.Truncate(count); }

    // What the answers of the exchanges from now on can carry (Data unless a step says otherwise);
    // returns the kind before, for the scope that set it to put back.
    AnswerKind SetAnswerKind(AnswerKind kind) {
        const AnswerKind before = m_answerKind;
        m_answerKind = kind;
        return before;
    }
    AnswerKind CurrentAnswerKind() const { return m_answerKind; }
    // How long after the last failure (a time-out, a line that cannot be the answer) the last
    // datagram went out; negative when none came before it. For tests that check the quiet.
    std::chrono::milliseconds SinceFailureAtLastSend() const { return m_sinceFailureAtSend; }

    // The channel's figures so far.
    LinkFigures Figures() const;
    void NoteResend() { ++m_figures.resends; }
    void NoteRecovery() { ++m_figures.recoveries; }
    // The port the link's datagrams go through (its own, or the one it shares).
    const CUdpPort& Port() const { return *m_pPort; }
    // For tests: called each time a wait for a reply begins (a test holds the thread back there).
    void SetReceiveHook(std::function<void()> hook) { m_receiveHook = std::move(hook); }

    // Fields, in the order of the network layer's data model.
    std::unique_ptr<CIpAddrTable> m_pIpAddrTable; // null until LoadInterfaceTable
    std::uint32_t m_nCardIp = 0;                  // network byte order
    std::uint32_t m_peerAddr = 0;                 // destination address, network byte order
    platform::SocketHandle m_socket = platform::kNoSocket;
    char m_rxBuffer[MAX_DATAGRAM + 1] = {};
    std::wstring m_szSysMessage; // system text of the last socket error

    // How the last failed step on this card ended, and its detail text, quoted by the callers'
    // boxes. Every layer that fails a step records both here where it fails (transport failures
    // their system text too, so a box after a time-out says so); callers take exit codes and
    // states from the outcome and show the text. Neither is reset by a step that succeeds.
    Outcome LastOutcome() const { return m_lastOutcome; }
    const std::wstring& LastError() const { return m_strLastError; }
    void RecordFailure(Outcome outcome, std::wstring detail) {
        m_lastOutcome = outcome;
        m_strLastError = std::move(detail);
    }
    // The outcome alone, for a failure that has no detail text of its own (the last one stays).
    void RecordFailure(Outcome outcome) { m_lastOutcome = outcome; }
    // Before a step whose failure is to be told apart from earlier ones: no outcome, no text.
    void ForgetFailure() {
        m_lastOutcome = Outcome::Success;
        m_strLastError.clear();
    }

protected:
    // Shows the system-text box of a failed send or receive and remembers the text and the cause.
    void ReportTransportError(int error);
    // A reply that did not come in time while this computer dropped datagrams: says so instead of
    // blaming the card.
    void ReportLostDatagrams(std::uint64_t dropped);

private:
    using Clock = std::chrono::steady_clock;
    // After a failure: nothing is sent until the late-answer window has passed.
    void StartLateAnswerWindow();
    // The one rule of how long after the last failure nothing is sent: the whole late-answer
    // window, or the codes' shorter one when both the failed exchange and the next one carry
    // codes only.
    Clock::time_point QuietUntil() const;
    // Waits until the given time; a notifier that serves a window gets a moment every few
    // milliseconds, any other one the thread simply sleeps.
    void WaitUntil(Clock::time_point until);
    // Takes every datagram waiting for the channel that nothing asked for (first draining the
    // socket when drainFirst); true when one came from the card (its arrival then counts as the
    // last exchange).
    bool DiscardUnclaimed(bool drainFirst);
    // Records a failure for want of descriptors, with the text that says which limit; false (and
    // nothing recorded) for any other code.
    bool RecordSystemLimit(int error);

    // An ARP entry this link added, to be removed when the link goes.
    struct CreatedEntry {
        std::uint32_t index;
        std::uint32_t ip;
    };
    std::vector<CreatedEntry> m_createdEntries;
    std::wstring m_strForeignArpEntry;
    std::unique_ptr<CUdpPort> m_ownPort; // a link made alone
    CUdpPort* m_pPort;
    int m_channel;
    CNotifier* m_pNotifier;
    LinkTiming m_timing;
    // When the last datagram went to or came from the card, or a fixed wait ended; the pause
    // before a send counts from it.
    Clock::time_point m_lastExchange{};
    bool m_bExchanged = false;
    // After a reply timed out (or a line came that cannot be the answer), the next send waits for
    // the late-answer window from then (QuietUntil), so that an answer that comes late is dropped
    // instead of being taken for the next command's answer.
    Clock::time_point m_windowStarted{};
    bool m_bWindowStarted = false;
    AnswerKind m_windowKind = AnswerKind::Data; // the kind of the exchange that failed
    AnswerKind m_answerKind = AnswerKind::Data; // the kind of the exchanges under way
    std::chrono::milliseconds m_sinceFailureAtSend{-1};
    // What the port had lost on this computer when the last request left.
    std::uint64_t m_lostAtRequest = 0;
    // When the last request left: a datagram that reached this computer before it is no answer
    // to it, however late it is taken.
    Clock::time_point m_requestSent{};
    bool m_bRequestSent = false;
    // A reply timed out since the last send: an answer may still come, so the next send first
    // takes whatever the socket holds.
    bool m_bLateAnswerPossible = false;
    // The card has answered since its address was bound: a time-out before that says to check
    // the address and the card.
    bool m_bHeardFromCard = false;
    LinkFailure m_lastFailure = LinkFailure::None;
    Outcome m_lastOutcome = Outcome::Success;
    std::wstring m_strLastError;
    DatagramObserver m_observer;
    std::function<void()> m_receiveHook;
    mutable CBoxHolder m_holder;
    LinkFigures m_figures;
    // Round trips in microseconds: every one up to the cap, then each new one in the place of an
    // old one in turn, so a long run keeps a fair sample in bounded room.
    std::vector<std::uint32_t> m_roundTrips;
    std::uint64_t m_roundTripCount = 0;
    bool m_awaitingFirstLine = false;
};
