#include "app/qt/qt_rack_window.h"

#include "app/qt/qt_message_box.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kTitle = QStringLiteral("VX-418 Rack");
const QString kTableName = QStringLiteral("Cards");
const QString kDetailName = QStringLiteral("Message of the current card");
const QString kSummaryName = QStringLiteral("Summary");
const QString kProgressName = QStringLiteral("Progress of %1");
const QString kMacLabel = QStringLiteral("&MAC address:");
const QString kIpLabel = QStringLiteral("&IP address:");
const QString kOnlyChanged = QStringLiteral("&Only changed sectors");
const QString kSkipSame = QStringLiteral("&Skip cards that have this version");
const QString kPilot = QStringLiteral(
    "&Pilot: update these first cards alone, the rest when they all succeeded (0: all at once)");
const QString kMaxFailed = QStringLiteral("&Limit: start no new card once this many failed (0: no limit)");
const QString kWavesCaption = QStringLiteral("Waves");
// The highest pilot and limit the form takes; a rack has fewer cards.
constexpr int kMostCards = 9999;

QKeySequence KeyOf(const RackActionEntry& entry) {
    switch (entry.key) {
    case RackKey::F2:
        return QKeySequence(Qt::Key_F2);
    case RackKey::F5:
        return QKeySequence(Qt::Key_F5);
    case RackKey::Escape:
        return QKeySequence(Qt::Key_Escape);
    case RackKey::Insert:
        return QKeySequence(Qt::Key_Insert);
    case RackKey::Delete:
        return QKeySequence(Qt::Key_Delete);
    case RackKey::Letter:
        break;
    }
    const auto letter = static_cast<Qt::Key>(Qt::Key_A + (entry.letter - L'A'));
    return entry.shift ? QKeySequence(Qt::CTRL | Qt::SHIFT | letter) : QKeySequence(Qt::CTRL | letter);
}

// How long after a cell changes its column is fitted to the content again.
constexpr int kFitDelayMs = 250;

// The columns fitted to their content (the message stretches, the bar has its own width).
bool FitsContent(int column) {
    return column != static_cast<int>(RackColumn::Message) &&
           column != static_cast<int>(RackColumn::Progress);
}

QString Q(const std::wstring& text) {
    return QString::fromStdWString(text);
}

} // namespace

CQtRackWindow::CQtRackWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(kTitle);
    auto* layout = new QVBoxLayout(this);
    m_table = new QTableWidget(0, kRackColumnCount, this);
    m_table->setAccessibleName(kTableName);
    QStringList headers;
    for (const wchar_t* column : kRackColumnNames)
        headers << QString::fromWCharArray(column);
    m_table->setHorizontalHeaderLabels(headers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setTabKeyNavigation(false); // Tab goes on to the buttons
    m_table->verticalHeader()->setVisible(false);
    // The columns fit their content, fitted again a moment after a cell changes rather than at
    // every change: measuring every row at each of a rack's many updates would keep the event loop
    // from the window for hundreds of milliseconds.
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_fitTimer = new QTimer(this);
    m_fitTimer->setSingleShot(true);
    m_fitTimer->setInterval(kFitDelayMs);
    connect(m_fitTimer, &QTimer::timeout, this, [this] { FitColumns(); });
    m_table->horizontalHeader()->setSectionResizeMode(static_cast<int>(RackColumn::Message),
                                                      QHeaderView::Stretch);
    m_table->setColumnWidth(static_cast<int>(RackColumn::Progress), 120);
    m_table->horizontalHeader()->setSectionResizeMode(static_cast<int>(RackColumn::Progress),
                                                      QHeaderView::Fixed);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, [this] { ShowDetail(); });
    connect(m_table, &QTableWidget::currentCellChanged, this, [this] { ShowDetail(); });
    layout->addWidget(m_table, 1);

    m_detail = new QLabel(this);
    m_detail->setAccessibleName(kDetailName);
    m_detail->setWordWrap(true);
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The card's message and its link figures: room for both lines from the start.
    m_detail->setMinimumHeight(3 * m_detail->fontMetrics().lineSpacing());
    m_detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_detail);

    // Two rows of buttons: the actions on cards, then the table's own.
    auto* rows = new QVBoxLayout;
    QHBoxLayout* buttonRows[2] = {new QHBoxLayout, new QHBoxLayout};
    QWidget* previous = m_table;
    for (const RackActionEntry& entry : kRackActionTable) {
        const QString text = QString::fromWCharArray(entry.text);
        auto* button = new QPushButton(text, this);
        button->setAccessibleName(text);
        button->setAutoDefault(false);
        const RackAction action = entry.action;
        connect(button, &QPushButton::clicked, this, [this, action] {
            if (m_events != nullptr)
                m_events->OnAction(action);
        });
        auto* shortcut = new QAction(this);
        shortcut->setShortcut(KeyOf(entry));
        shortcut->setShortcutContext(Qt::WindowShortcut);
        connect(shortcut, &QAction::triggered, button, [button] {
            if (button->isEnabled())
                button->click();
        });
        addAction(shortcut);
        buttonRows[entry.buttonRow != 0 ? 1 : 0]->addWidget(button);
        setTabOrder(previous, button);
        previous = button;
        m_buttons[action] = button;
    }
    for (QHBoxLayout* row : buttonRows) {
        row->addStretch(1);
        rows->addLayout(row);
    }
    layout->addLayout(rows);

    m_summary = new QLabel(this);
    m_summary->setAccessibleName(kSummaryName);
    m_summary->setTextFormat(Qt::PlainText);
    layout->addWidget(m_summary);
    resize(1000, 520);
}

QString CQtRackWindow::SummaryText() const {
    return m_summary->text();
}

QString CQtRackWindow::DetailText() const {
    return m_detail->text();
}

// Grows or shrinks the table and fills only what is missing: going from 3 rows to 5 keeps the
// items, bars and tips of rows 0 to 2 and creates those of rows 3 and 4. Afterwards each row has
// an item in every column and a bar, which SetCell, SetRowTip and SetRowProgress look up.
void CQtRackWindow::SetRowCount(std::size_t rows) {
    m_table->setRowCount(static_cast<int>(rows));
    m_tips.resize(static_cast<int>(rows));
    for (int row = 0; row < m_table->rowCount(); ++row) {
        for (int column = 0; column < kRackColumnCount; ++column)
            if (m_table->item(row, column) == nullptr)
                m_table->setItem(row, column, new QTableWidgetItem);
        if (m_table->cellWidget(row, static_cast<int>(RackColumn::Progress)) == nullptr) {
            auto* bar = new QProgressBar;
            bar->setRange(0, 100);
            bar->setVisible(false);
            // The table takes ownership of the bar and deletes it with its row.
            m_table->setCellWidget(row, static_cast<int>(RackColumn::Progress), bar);
        }
    }
    // A changed row count can alter the widest cell of any fitted column, so all of them are
    // marked and fitted at once, without waiting for the timer.
    for (int column = 0; column < kRackColumnCount; ++column)
        if (FitsContent(column))
            m_unfitted.insert(column);
    FitColumns();
    ShowDetail();
}

void CQtRackWindow::SetCell(std::size_t row, RackColumn column, const std::wstring& text) {
    QTableWidgetItem* item = m_table->item(static_cast<int>(row), static_cast<int>(column));
    // An unchanged text is not set again, which spares both the repaint and the new fitting of the
    // column.
    if (item != nullptr && item->text() != Q(text)) {
        item->setText(Q(text));
        if (FitsContent(static_cast<int>(column))) {
            m_unfitted.insert(static_cast<int>(column));
            // A running timer is not started again. Under a steady stream of changes a restart
            // would put the fitting off for as long as the stream lasts; this way it comes 250 ms
            // after the first change.
            if (!m_fitTimer->isActive())
                m_fitTimer->start();
        }
    }
    if (column == RackColumn::Ip) {
        if (QProgressBar* bar = Bar(row))
            bar->setAccessibleName(kProgressName.arg(Q(text)));
    }
}

// Measures the marked columns alone and clears the marks. SetRowCount may call this while the
// timer is still running; the timer then finds an empty set, or only the columns marked since, and
// does no needless work.
void CQtRackWindow::FitColumns() {
    for (const int column : m_unfitted)
        m_table->resizeColumnToContents(column);
    m_unfitted.clear();
}

// Gives null for a row outside the table, and the callers test for it.
QProgressBar* CQtRackWindow::Bar(std::size_t row) const {
    return qobject_cast<QProgressBar*>(
        m_table->cellWidget(static_cast<int>(row), static_cast<int>(RackColumn::Progress)));
}

// A negative percentage hides the bar; 0 to 100 shows it at that value.
void CQtRackWindow::SetRowProgress(std::size_t row, int percent) {
    if (QProgressBar* bar = Bar(row)) {
        bar->setVisible(percent >= 0);
        if (percent >= 0)
            bar->setValue(percent);
    }
}

// Keeps the plain text in m_tips for the detail line and gives every cell of the row the same text
// as a tooltip.
void CQtRackWindow::SetRowTip(std::size_t row, const std::wstring& text) {
    const QString tip = Q(text);
    if (row < static_cast<std::size_t>(m_tips.size())) {
        if (m_tips[static_cast<int>(row)] == tip)
            return; // each cell's tip is set again only when it changes
        m_tips[static_cast<int>(row)] = tip;
    }
    // The text is escaped first and its newlines become break tags second; in the other order the
    // tags would be escaped too and appear as text. Escaping also keeps a message with angle
    // brackets from being read as markup.
    for (int column = 0; column < kRackColumnCount; ++column)
        if (QTableWidgetItem* item = m_table->item(static_cast<int>(row), column))
            item->setToolTip(tip.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    if (m_table->currentRow() == static_cast<int>(row))
        ShowDetail();
}

void CQtRackWindow::SetRowLook(std::size_t row, RackRowLook look) {
    // Values from the ledger are grey and slanted; a firmware that differs from the compared image
    // is bold on a warning colour.
    for (const RackColumn column : {RackColumn::Serial, RackColumn::Firmware, RackColumn::Hardware}) {
        QTableWidgetItem* item = m_table->item(static_cast<int>(row), static_cast<int>(column));
        if (item == nullptr)
            continue;
        QFont font = item->font();
        font.setItalic(look.lastKnown);
        font.setBold(column == RackColumn::Firmware && look.firmwareDiffers);
        if (font != item->font())
            item->setFont(font);
        const QBrush text = look.lastKnown ? palette().brush(QPalette::Disabled, QPalette::Text) : QBrush();
        if (item->foreground() != text)
            item->setForeground(text);
        const QBrush back =
            column == RackColumn::Firmware && look.firmwareDiffers ? QBrush(QColor(255, 226, 160)) : QBrush();
        if (item->background() != back)
            item->setBackground(back);
    }
}

void CQtRackWindow::ShowDetail() {
    // The current row is -1 when the table has none, and the detail line is then empty. It is the
    // row with the keyboard cursor, which need not be the only one selected.
    const int row = m_table->currentRow();
    m_detail->setText(row >= 0 && row < m_tips.size() ? m_tips[row] : QString());
}

std::vector<std::size_t> CQtRackWindow::SelectedRows() const {
    std::vector<std::size_t> rows;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        rows.push_back(static_cast<std::size_t>(index.row()));
    // The selection model lists rows in no promised order, often the order in which they were
    // clicked; callers get them from top to bottom.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Each row is selected from its first to its last column, because selectedRows, which SelectedRows
// reads, counts a row only when all its columns are selected. The ranges are gathered first and
// applied in one step, so selecting a whole rack does not signal once per row. The current row
// stays where it was.
void CQtRackWindow::SelectRows(const std::vector<std::size_t>& rows) {
    m_table->clearSelection();
    QItemSelection selection;
    for (const std::size_t row : rows)
        selection.select(m_table->model()->index(static_cast<int>(row), 0),
                         m_table->model()->index(static_cast<int>(row), kRackColumnCount - 1));
    m_table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void CQtRackWindow::SetSummary(const std::wstring& text) {
    m_summary->setText(Q(text));
}

void CQtRackWindow::EnableAction(RackAction action, bool enable) {
    // The map holds the actions of kEntries; at throws std::out_of_range for any other.
    m_buttons.at(action)->setEnabled(enable);
}

MsgAnswer CQtRackWindow::MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                                    MsgButtons buttons) {
    if (m_boxHook)
        return m_boxHook(text, caption);
    return ShowQtMessageBox(this, text, caption, icon, buttons);
}

std::optional<std::wstring> CQtRackWindow::ChooseOpenFile(const std::wstring& filterName,
                                                          const std::wstring& pattern) {
    // The flag tells the hook which chooser it stands for: false for opening, true for saving.
    if (m_fileHook)
        return m_fileHook(pattern, false);
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(), Q(filterName));
    // Qt returns an empty path when the chooser is cancelled, so a path given to the caller is
    // never empty here.
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdWString();
}

std::optional<std::wstring> CQtRackWindow::ChooseSaveFile(const std::wstring& filterName,
                                                          const std::wstring& pattern) {
    if (m_fileHook)
        return m_fileHook(pattern, true);
    const QString path = QFileDialog::getSaveFileName(this, QString(), QString(), Q(filterName));
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdWString();
}

// The question is both input and output: its texts fill the dialog, and the two choices are
// written back only after OK. On Cancel it returns false and leaves the question as it was.
bool CQtRackWindow::AskUpdate(RackQuestion& question) {
    if (m_questionHook)
        return m_questionHook(question);
    QDialog dialog(this);
    dialog.setWindowTitle(Q(question.caption));
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QLabel(Q(question.text), &dialog);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    auto* onlyChanged = new QCheckBox(kOnlyChanged, &dialog);
    onlyChanged->setAccessibleName(kOnlyChanged);
    // A choice that is not offered stays hidden and therefore unchecked, so onlyChanged comes back
    // false.
    onlyChanged->setVisible(question.offerOnlyChanged);
    layout->addWidget(onlyChanged);
    auto* skipSame = new QCheckBox(kSkipSame, &dialog);
    skipSame->setAccessibleName(kSkipSame);
    layout->addWidget(skipSame);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Enter pressed out of habit then cancels and starts no update.
    box->button(QDialogButtonBox::Cancel)->setDefault(true);
    layout->addWidget(box);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    question.onlyChanged = onlyChanged->isChecked();
    question.skipSame = skipSame->isChecked();
    return true;
}

bool CQtRackWindow::AskWaves(RackWaves& waves) {
    if (m_wavesHook)
        return m_wavesHook(waves);
    QDialog dialog(this);
    dialog.setWindowTitle(kWavesCaption);
    auto* layout = new QFormLayout(&dialog);
    auto* pilot = new QSpinBox(&dialog);
    pilot->setRange(0, kMostCards);
    pilot->setValue(static_cast<int>(std::min<std::size_t>(waves.pilot, kMostCards)));
    pilot->setAccessibleName(kPilot);
    auto* limit = new QSpinBox(&dialog);
    limit->setRange(0, kMostCards);
    limit->setValue(static_cast<int>(std::min<std::size_t>(waves.maxFailed, kMostCards)));
    limit->setAccessibleName(kMaxFailed);
    layout->addRow(kPilot, pilot);
    layout->addRow(kMaxFailed, limit);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addRow(box);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    waves.pilot = static_cast<std::size_t>(pilot->value());
    waves.maxFailed = static_cast<std::size_t>(limit->value());
    return true;
}

void CQtRackWindow::ShowText(const std::wstring& caption, const std::wstring& text) {
    if (m_textHook) {
        m_textHook(caption, text);
        return;
    }
    QDialog dialog(this);
    dialog.setWindowTitle(Q(caption));
    auto* layout = new QVBoxLayout(&dialog);
    auto* view = new QPlainTextEdit(&dialog);
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setPlainText(Q(text));
    view->setAccessibleName(Q(caption));
    layout->addWidget(view);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(box);
    dialog.resize(900, 480);
    dialog.exec();
}

// Returns the two texts exactly as typed, with no check of their form, or nothing on Cancel;
// judging them is left to the caller.
std::optional<RackAddress> CQtRackWindow::AskAddress(const std::wstring& caption,
                                                     const RackAddress& address) {
    QDialog dialog(this);
    dialog.setWindowTitle(Q(caption));
    auto* layout = new QFormLayout(&dialog);
    auto* mac = new QLineEdit(Q(address.mac), &dialog);
    mac->setAccessibleName(kMacLabel);
    auto* ip = new QLineEdit(Q(address.ip), &dialog);
    ip->setAccessibleName(kIpLabel);
    // A label added as a string becomes the field's buddy, so the letter marked in it moves the
    // focus to the field with Alt.
    layout->addRow(kMacLabel, mac);
    layout->addRow(kIpLabel, ip);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addRow(box);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return RackAddress{mac->text().toStdWString(), ip->text().toStdWString()};
}

// May be called from any thread. The flag makes many posts share one wake-up: when three tasks
// arrive before the event loop gets round to them, the first queues RunPosted, the other two only
// join the list, and one call runs all three.
void CQtRackWindow::Post(std::function<void()> task) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_postedLock);
        m_posted.push_back(std::move(task));
        wake = !m_runPostedQueued;
        m_runPostedQueued = true;
    }
    // The call finds RunPosted by its name at run time, so the method has to stay a slot of that
    // name.
    if (wake)
        QMetaObject::invokeMethod(this, "RunPosted", Qt::QueuedConnection);
}

// Takes the whole list under the lock and runs it after releasing it. A task may thus call Post
// itself, which would deadlock on a lock still held. Since the flag is cleared together with the
// swap, such a post queues a new call, and its task runs on a later turn of the event loop rather
// than in this one.
void CQtRackWindow::RunPosted() {
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard<std::mutex> lock(m_postedLock);
        tasks.swap(m_posted);
        m_runPostedQueued = false;
    }
    for (const auto& task : tasks)
        task();
}

void CQtRackWindow::closeEvent(QCloseEvent* event) {
    // The handler can refuse to close, for instance by returning false while it still has work;
    // with no handler set the window just closes.
    if (m_events != nullptr && !m_events->OnClose())
        event->ignore();
    else
        event->accept();
}
