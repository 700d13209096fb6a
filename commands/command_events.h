// What a card command tells its front end while it runs: its messages (each one a box of the
// dialog), where its progress phases end, its question before it changes the card, and
// the name of the stop that may end it. A front end implements the sink; the command calls it
// from the card's own thread.
#pragma once

#include "link/notifier.h"

#include <cstdint>
#include <string>

// One message box of a card's command.
struct CardMessage {
    std::wstring caption;
    std::wstring text;
    MsgIcon icon = MsgIcon::Information;
};

struct UpdateReport;

class CCommandEvents {
public:
    virtual ~CCommandEvents() = default;
    virtual void Say(const CardMessage& message) = 0;
    // The phase's progress reports ended (a live line is closed).
    virtual void PhaseEnded() {}
    // Asked once the card's version is known and the update would change it: 0 to go on, or the
    // exit code that ends the command (the front end said why).
    virtual int Confirm(const std::wstring& caption, const std::wstring& current,
                        const std::wstring& offered) {
        (void)caption, (void)current, (void)offered;
        return 0;
    }
    // Asked before kept settings are written back to the card: question says what the card gets
    // and from when. 0 to go on, or the exit code that ends the command (the front end said why).
    virtual int ConfirmRestore(const std::wstring& caption, const std::wstring& question) {
        (void)caption, (void)question;
        return 0;
    }
    // The report of the update now running (null: none), while the card may keep the command
    // waiting (the hardware update's run of the byte code, the wait after the new firmware
    // information). firmware: the report is a firmware update's.
    virtual void Watch(const UpdateReport* report, bool firmware) { (void)report, (void)firmware; }
    // How the stop is named in the messages that say a stop ended the command ("Ctrl+C").
    virtual std::wstring StopName() const = 0;
    // A value from the card as a message quotes it, made safe for where the message is shown.
    virtual std::wstring Quoted(const std::wstring& value) const { return value; }
};
