// The one way the card link and everything built on it talk to the user:
// modal message boxes and the running progress report. The dialog implements
// it through its window layer; tests implement it with a recorder.
#pragma once

#include <string>
#include <vector>

enum class MsgIcon { Error, Warning, Question, Information, Stop };
// YesNo asks before something is lost: No is the default button, and Escape answers No.
enum class MsgButtons { Ok, OkCancel, YesNo };
enum class MsgAnswer { Ok, Cancel, Yes, No };

// The step of a long operation that a progress report belongs to. A front end tells a new phase by
// it, never by the report's words.
enum class ProgressPhase {
    Other,       // a report that belongs to no phase of its own
    Compare,     // the card's firmware sectors compared with an image
    Skip,        // the sectors an update leaves as they are
    Erase,       // firmware sectors erased
    Write,       // the image written to flash
    Verify,      // the written flash read back and compared with the image
    Information, // the card takes its new firmware information
    Read,        // the firmware area read back
    Load,        // the hardware byte code loaded into the card's RAM
};

// Whether a phase walks through the card's memory block by block, so that its percent stands for
// bytes done (and a rate and the time left can be told).
constexpr bool WalksMemory(ProgressPhase phase) {
    switch (phase) {
    case ProgressPhase::Compare:
    case ProgressPhase::Write:
    case ProgressPhase::Verify:
    case ProgressPhase::Read:
    case ProgressPhase::Load:
        return true;
    case ProgressPhase::Other:
    case ProgressPhase::Skip:
    case ProgressPhase::Erase:
    case ProgressPhase::Information:
        break;
    }
    return false;
}

// How far a phase counted in bytes came: done of the phase's total bytes.
struct ProgressBytes {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

class CNotifier {
public:
    virtual ~CNotifier() = default;
    // Shows a box modal to the main window and returns the button pressed.
    virtual MsgAnswer MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                                 MsgButtons buttons) = 0;
    // Status text and percentage of a long operation; a negative percent changes the text only.
    virtual void ShowProgress(const std::wstring& text, int percent) = 0;
    // The same report with the phase it belongs to. A notifier that has no use for the phase shows
    // the text and percentage as they are.
    virtual void ShowProgress(ProgressPhase, const std::wstring& text, int percent) {
        ShowProgress(text, percent);
    }
    // The same report of a phase that walks through the card's memory or a file (WalksMemory),
    // with its bytes done and in all. A notifier that does not count bytes shows the percent.
    virtual void ShowProgressBytes(ProgressPhase phase, const std::wstring& text, int percent,
                                   ProgressBytes bytes) {
        (void)bytes;
        ShowProgress(phase, text, percent);
    }
    // Called every few milliseconds while an operation waits (the pause before a datagram, a
    // reply, the card's own work) or works through a large file, so that a window can keep
    // serving its events. Does nothing by default.
    virtual void KeepAlive() {}
    // Whether KeepAlive must be called every few milliseconds while the link waits (a window that
    // must stay served); otherwise a waiting thread sleeps until something happens.
    virtual bool WantsKeepAlive() const { return false; }
    // Whether a box may carry, below its text, a line that says what to do next (the command-line
    // tool and the rack window). The dialog shows its boxes' texts exactly as they stand.
    virtual bool WantsAdvice() const { return false; }
    // True once the user asked to stop a long operation (the command-line tool's Ctrl+C).
    // Long operations look at it only between two blocks, never inside a block's exchange.
    virtual bool StopRequested() { return false; }
};

// Passes everything on to another notifier, except the error boxes of a step that may still be
// mended: while holding, those are kept back, to be shown after all when the step fails for good
// (Release) or forgotten when it was mended (Forget).
class CBoxHolder final : public CNotifier {
public:
    explicit CBoxHolder(CNotifier& inner) : m_inner(&inner) {}
    void Hold(bool holding) { m_holding = holding; }
    bool Holding() const { return m_holding; }
    void Release();
    void Forget() { m_held.clear(); }
    // How many are held, and forgetting those after the first count.
    std::size_t Count() const { return m_held.size(); }
    void Truncate(std::size_t count) {
        if (count < m_held.size())
            m_held.resize(count);
    }
    MsgAnswer MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                         MsgButtons buttons) override;
    void ShowProgress(const std::wstring& text, int percent) override {
        m_inner->ShowProgress(text, percent);
    }
    void ShowProgress(ProgressPhase phase, const std::wstring& text, int percent) override {
        m_inner->ShowProgress(phase, text, percent);
    }
    void ShowProgressBytes(ProgressPhase phase, const std::wstring& text, int percent,
                           ProgressBytes bytes) override {
        m_inner->ShowProgressBytes(phase, text, percent, bytes);
    }
    void KeepAlive() override { m_inner->KeepAlive(); }
    bool WantsKeepAlive() const override { return m_inner->WantsKeepAlive(); }
    bool StopRequested() override { return m_inner->StopRequested(); }
    bool WantsAdvice() const override { return m_inner->WantsAdvice(); }

private:
    struct Box {
        std::wstring text;
        std::wstring caption;
        MsgIcon icon;
        MsgButtons buttons;
    };
    CNotifier* m_inner;
    bool m_holding = false;
    std::vector<Box> m_held;
};

// Writes boxes and progress to standard error; used until a window takes over.
class CStderrNotifier final : public CNotifier {
public:
    MsgAnswer MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                         MsgButtons buttons) override;
    void ShowProgress(const std::wstring& text, int percent) override;
    static CStderrNotifier& Instance();
};
