// The rack window for Qt Widgets: a table of cards with a bar per row, the action
// buttons with their keys, a detail line for the current row's whole message and
// the summary line; it carries out the rack window layer's requests.
#pragma once

#include "app/rack_layer.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;

class CQtRackWindow final : public QWidget, public CRackLayer {
    Q_OBJECT
public:
    using BoxHook = std::function<MsgAnswer(const std::wstring& text, const std::wstring& caption)>;
    using FileHook = std::function<std::optional<std::wstring>(const std::wstring& pattern, bool save)>;
    using QuestionHook = std::function<bool(RackQuestion& question)>;
    using WavesHook = std::function<bool(RackWaves& waves)>;
    using TextHook = std::function<void(const std::wstring& caption, const std::wstring& text)>;

    explicit CQtRackWindow(QWidget* parent = nullptr);

    void SetEvents(CRackEvents* events) { m_events = events; }
    // When set, called instead of showing a box, a chooser or the question (tests answer with them).
    void SetBoxHook(BoxHook hook) { m_boxHook = std::move(hook); }
    void SetFileHook(FileHook hook) { m_fileHook = std::move(hook); }
    void SetQuestionHook(QuestionHook hook) { m_questionHook = std::move(hook); }
    void SetWavesHook(WavesHook hook) { m_wavesHook = std::move(hook); }
    void SetTextHook(TextHook hook) { m_textHook = std::move(hook); }

    QTableWidget* Table() const { return m_table; }
    QPushButton* Button(RackAction action) const { return m_buttons.at(action); }
    QString SummaryText() const;
    QString DetailText() const;

    void SetRowCount(std::size_t rows) override;
    void SetCell(std::size_t row, RackColumn column, const std::wstring& text) override;
    void SetRowProgress(std::size_t row, int percent) override;
    void SetRowTip(std::size_t row, const std::wstring& text) override;
    void SetRowLook(std::size_t row, RackRowLook look) override;
    std::vector<std::size_t> SelectedRows() const override;
    void SelectRows(const std::vector<std::size_t>& rows) override;
    void SetSummary(const std::wstring& text) override;
    void EnableAction(RackAction action, bool enable) override;
    MsgAnswer MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                         MsgButtons buttons) override;
    std::optional<std::wstring> ChooseOpenFile(const std::wstring& filterName,
                                               const std::wstring& pattern) override;
    std::optional<std::wstring> ChooseSaveFile(const std::wstring& filterName,
                                               const std::wstring& pattern) override;
    bool AskUpdate(RackQuestion& question) override;
    std::optional<RackAddress> AskAddress(const std::wstring& caption, const RackAddress& address) override;
    bool AskWaves(RackWaves& waves) override;
    void ShowText(const std::wstring& caption, const std::wstring& text) override;
    void Post(std::function<void()> task) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    // Runs the tasks posted from the cards' threads, in their order.
    void RunPosted();

private:
    void ShowDetail();
    // Fits the columns whose cells changed since the last fitting to their content.
    void FitColumns();
    QProgressBar* Bar(std::size_t row) const;

    QTableWidget* m_table = nullptr;
    QLabel* m_detail = nullptr;
    QLabel* m_summary = nullptr;
    // Tasks from the cards' threads wait here, under our own lock, and one queued call of
    // RunPosted takes them all: what a task holds never passes through Qt's event queue.
    std::mutex m_postedLock;
    std::vector<std::function<void()>> m_posted;
    bool m_runPostedQueued = false;
    std::map<RackAction, QPushButton*> m_buttons;
    QStringList m_tips; // each row's whole messages, for the detail line
    QTimer* m_fitTimer = nullptr;
    std::set<int> m_unfitted; // columns with a changed cell, fitted when the timer ends
    CRackEvents* m_events = nullptr;
    BoxHook m_boxHook;
    FileHook m_fileHook;
    QuestionHook m_questionHook;
    WavesHook m_wavesHook;
    TextHook m_textHook;
};
