#include "UI/Settings/HistoryTabModel.h"
#include "Base/ManualClock.h"
#include "Core/Audio/MicrophoneDevices.h"
#include "Core/History/HistoryStore.h"
#include "Fakes/FakeAudioHardware.h"
#include "Fakes/FakePasteboard.h"
#include "Fakes/TestAppSettings.h"
#include "Support/L10n.h"
#include "UI/Settings/SettingsRouter.h"
#include "UI/Settings/SettingsWindowController.h"

#include "TestSupport/PaneScroll.h"
#include "TestSupport/QuickItems.h"

#include "TestSupport/Appearance.h"
#include "TestSupport/LookChanges.h"
#include "TestSupport/Contrast.h"
#include "TestSupport/ScreenShots.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QGuiApplication>
#include <QHash>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace HistoryTabModelTests {
namespace {

using namespace std::chrono_literals;

namespace {

const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);

TranscriptRecord record(const QString &cleaned, const QDateTime &date = kNow,
                        std::optional<QString> app = QStringLiteral("Mail"))
{
    TranscriptRecord r;
    r.date = date;
    r.rawText = cleaned + QStringLiteral(" raw");
    r.cleanedText = cleaned;
    r.appName = std::move(app);
    r.engineName = QStringLiteral("whisper");
    r.localeIdentifier = QStringLiteral("en-US");
    return r;
}

// As many records as the history keeps, a second apart, newest first.
QList<TranscriptRecord> fullHistory()
{
    QList<TranscriptRecord> records;
    for (int i = 0; i < HistoryStore::maxRecords; ++i) {
        records << record(QStringLiteral("Record %1").arg(i), kNow.addSecs(-i));
    }
    return records;
}

// Settings, a history file in a fresh folder and a clipboard, all the test's own.
struct HistoryRig
{
    QTemporaryDir dir;
    ManualClock clock {kNow};
    TestAppSettings store {true};
    std::unique_ptr<HistoryStore> history;
    FakePasteboard pasteboard {{{{Pasteboard::plainTextType, "before"}, {"text/html", "<b>"}}}};

    HistoryRig()
    {
        L10n::shared().apply(QStringLiteral("en"));
        history = openStore();
    }

    QString path() const { return dir.filePath(QStringLiteral("Sonorvelle/history.json")); }

    std::unique_ptr<HistoryStore> openStore()
    {
        AppSettings *settings = store.settings.get();
        return std::make_unique<HistoryStore>(
            path(), clock, [settings] { return settings->historyRetentionDays(); });
    }

    // The cleaned texts a fresh store reads from the file, newest first.
    QStringList textsOnDisk()
    {
        QStringList texts;
        const std::unique_ptr<HistoryStore> fresh = openStore();
        for (const TranscriptRecord &r : fresh->records()) {
            texts << r.cleanedText;
        }
        return texts;
    }

    // Adds oldest first, so the list reads in the given order reversed.
    void fill(const QList<TranscriptRecord> &records)
    {
        for (const TranscriptRecord &r : records) {
            history->add(r);
        }
    }

    QString clipboardText() const
    {
        return pasteboard.content.isEmpty()
            ? QString()
            : QString::fromUtf8(pasteboard.content.at(0).at(0).data);
    }
};

} // namespace

TEST(HistoryTabModel, FirstLineIsTheFirstNonEmptyLineOrTheTextItself)
{
    const struct
    {
        QString text;
        QString expected;
    } cases[] = {
        {"One line", "One line"},
        {"First\nsecond\nthird", "First"},
        {"\n\nAfter blanks\nmore", "After blanks"},
        {"  \nspaces count as text", "  "},
        {"", ""},
        {"\n\n\n", "\n\n\n"},
        {"Trailing\n", "Trailing"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(HistoryTabModel::firstLine(c.text), c.expected) << c.text.toStdString();
    }
}

TEST(HistoryTabModel, RowsShowLocalisedDateAppOrUnknownAndFirstLineAndFollowTheStore)
{
    HistoryRig rig;
    rig.fill({record("Older\nsecond line", kNow.addSecs(-3600), std::nullopt),
              record("Newest", kNow, QStringLiteral("Firefox"))});
    HistoryTabModel model(*rig.store.settings, *rig.history, L10n::shared(), &rig.pasteboard);
    QAbstractItemModelTester tester(&model,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);

    ASSERT_EQ(model.rowCount(), 2);
    auto role = [&model](int row, HistoryTabModel::Role r) {
        return model.data(model.index(row), r).toString();
    };
    EXPECT_EQ(role(0, HistoryTabModel::FirstLineRole), QStringLiteral("Newest"));
    EXPECT_EQ(role(0, HistoryTabModel::AppNameRole), QStringLiteral("Firefox"));
    EXPECT_EQ(role(1, HistoryTabModel::FirstLineRole), QStringLiteral("Older"));
    EXPECT_EQ(role(1, HistoryTabModel::AppNameRole), QStringLiteral("Unknown app"));
    EXPECT_EQ(role(0, HistoryTabModel::DateTextRole), HistoryTabModel::dateText(kNow));
    // The date follows the locale, not the interface tables.
    EXPECT_NE(HistoryTabModel::dateText(kNow, QLocale(QLocale::German)),
              HistoryTabModel::dateText(kNow, QLocale(QLocale::English, QLocale::UnitedStates)));

    // A language switch relabels the rows the view shows: the unknown application and the date.
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    L10n::shared().apply(QStringLiteral("de"));
    EXPECT_NE(role(1, HistoryTabModel::AppNameRole), QStringLiteral("Unknown app"));
    EXPECT_EQ(role(0, HistoryTabModel::DateTextRole),
              HistoryTabModel::dateText(kNow, QLocale(QLocale::German)));
    ASSERT_EQ(changes.count(), 1);
    const auto roles = changes.first().at(2).value<QList<int>>();
    EXPECT_TRUE(roles.contains(HistoryTabModel::DateTextRole));
    EXPECT_TRUE(roles.contains(HistoryTabModel::AppNameRole));
    L10n::shared().apply(QStringLiteral("en"));

    // A dictation finished while the tab is open shows at once; a megabyte line is cut for the row.
    QSignalSpy counts(&model, &HistoryTabModel::countChanged);
    rig.history->add(record(QString(1 << 20, QLatin1Char('x'))));
    EXPECT_EQ(counts.count(), 1);
    EXPECT_EQ(model.count(), 3);
    EXPECT_EQ(role(0, HistoryTabModel::FirstLineRole).size(), HistoryTabModel::maxLineLength);
}

// A row's date is spelled out in full in every interface language: no letter of a date pattern
// reaches the row (Traditional Chinese's day period "B" once did, as "2026/12/12 B5:11"). The
// only Latin letters a short date may hold are a 12-hour clock's AM and PM (English here); a
// Chinese, Japanese or Korean date holds none.
TEST(HistoryTabModel, DatesReadInFullInEveryInterfaceLanguage)
{
    // After midnight, in the morning, the afternoon and the night: languages name these periods.
    const QTime times[] = {QTime(0, 30), QTime(9, 5), QTime(17, 11), QTime(23, 40)};
    const QSet<AppLanguage> cjk {AppLanguage::ja, AppLanguage::ko, AppLanguage::zhHans,
                                 AppLanguage::zhHant};
    static const QRegularExpression latinWord(QStringLiteral("[A-Za-z]+"));
    for (const AppLanguage &language : AppLanguage::allCases()) {
        // The language's own region, as the app picks when the desktop names none: the same
        // spellings on every test machine.
        const QLocale locale(language.rawValue());
        for (const QTime &time : times) {
            const QDateTime date(QDate(2026, 12, 12), time, Qt::LocalTime);
            const QString text = HistoryTabModel::dateText(date, locale);
            SCOPED_TRACE(language.rawValue().toStdString() + ": " + text.toStdString());
            EXPECT_TRUE(text.contains(time.toString(QStringLiteral(":mm"))));
            EXPECT_TRUE(text.contains(QStringLiteral("12")));
            for (auto words = latinWord.globalMatch(text); words.hasNext();) {
                const QString word = words.next().captured();
                if (cjk.contains(language)) {
                    ADD_FAILURE() << "Latin letters " << word.toStdString();
                } else if (word != QStringLiteral("AM") && word != QStringLiteral("PM")) {
                    ADD_FAILURE() << "letters of a pattern " << word.toStdString();
                }
            }
        }
    }
}

TEST(HistoryTabModel, EveryRetentionPickStoresThePeriodAndPrunesAtOnce)
{
    HistoryRig rig;
    rig.fill({record("ten days", kNow.addDays(-10)), record("two days", kNow.addDays(-2)),
              record("an hour", kNow.addSecs(-3600))});
    HistoryTabModel model(*rig.store.settings, *rig.history, L10n::shared(), &rig.pasteboard);

    const QStringList labels = {"1 day", "7 days", "30 days", "Forever"};
    const QVariantList options = model.retentionOptionList();
    ASSERT_EQ(options.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(options.at(i).toMap().value("label").toString(), labels.at(i));
    }
    EXPECT_EQ(model.retentionIndex(), 2);

    const struct
    {
        int index;
        qint64 days;
        QStringList kept;
    } picks[] = {
        {3, 0, {"an hour", "two days", "ten days"}},
        {1, 7, {"an hour", "two days"}},
        {0, 1, {"an hour"}},
    };
    for (const auto &pick : picks) {
        model.chooseRetention(pick.index);
        EXPECT_EQ(rig.store->historyRetentionDays(), pick.days);
        EXPECT_EQ(model.retentionIndex(), pick.index);
        EXPECT_EQ(rig.textsOnDisk(), pick.kept) << pick.days;
    }

    // Picking the current period again prunes again.
    rig.clock.setNow(kNow.addDays(2));
    model.chooseRetention(0);
    EXPECT_EQ(model.count(), 0);
    EXPECT_TRUE(rig.textsOnDisk().isEmpty());

    // Off the list: no entry shows; a pick off the list changes nothing.
    rig.store->setHistoryRetentionDays(14);
    EXPECT_EQ(model.retentionIndex(), -1);
    model.chooseRetention(4);
    EXPECT_EQ(rig.store->historyRetentionDays(), 14);
}

TEST(HistoryTabModel, CopyReplacesTheClipboardWithTheCleanedTextOrElseTheRawText)
{
    HistoryRig rig;
    TranscriptRecord noCleanup = record(QString());
    noCleanup.rawText = QStringLiteral("only the raw words");
    TranscriptRecord nothing = record(QString());
    nothing.rawText.clear();
    rig.fill({nothing, noCleanup, record("Cleaned text\nline two")});
    HistoryTabModel model(*rig.store.settings, *rig.history, L10n::shared(), &rig.pasteboard);

    const struct
    {
        int row;
        QString expected;
    } cases[] = {{0, "Cleaned text\nline two"}, {1, "only the raw words"}, {2, ""}};
    for (const auto &c : cases) {
        model.copyRecord(c.row);
        // One item of plain text, replacing every item and type that was there.
        ASSERT_EQ(rig.pasteboard.content.size(), 1);
        ASSERT_EQ(rig.pasteboard.content.at(0).size(), 1);
        EXPECT_EQ(rig.pasteboard.content.at(0).at(0).type, Pasteboard::plainTextType);
        EXPECT_EQ(rig.clipboardText(), c.expected) << c.row;
        EXPECT_EQ(rig.pasteboard.calls.mid(rig.pasteboard.calls.size() - 2),
                  QStringList({"clear", "write"}));
    }
    const auto writes = rig.pasteboard.writes.size();
    model.copyRecord(3);
    model.copyRecord(-1);
    EXPECT_EQ(rig.pasteboard.writes.size(), writes);
}

TEST(HistoryTabModel, DeleteRemovesOnlyItsRecordAndDeleteAllEmptiesTheFile)
{
    HistoryRig rig;
    rig.fill({record("a"), record("b"), record("c")});
    HistoryTabModel model(*rig.store.settings, *rig.history, L10n::shared(), &rig.pasteboard);

    model.deleteRecord(1);
    EXPECT_EQ(rig.textsOnDisk(), QStringList({"c", "a"}));
    model.deleteRecord(5);
    EXPECT_EQ(rig.textsOnDisk(), QStringList({"c", "a"}));
    model.deleteAll();
    EXPECT_EQ(model.count(), 0);
    EXPECT_TRUE(rig.textsOnDisk().isEmpty());
    EXPECT_TRUE(QFile::exists(rig.path()));
}

namespace {

// The real settings window on the History tab, over the rig's store and clipboard.
struct HistoryWindowRig : HistoryRig
{
    SettingsRouter router;
    // The window's Dictation tab lists them; no device is needed here.
    FakeAudioHardware hardware;
    MicrophoneDevices microphones {hardware, clock};
    std::unique_ptr<SettingsWindowController> controller;

    HistoryWindowRig()
    {
        SettingsWindowController::Services services;
        services.settings = store.settings.get();
        services.l10n = &L10n::shared();
        services.router = &router;
        services.clock = &clock;
        services.microphones = &microphones;
        services.history = history.get();
        services.pasteboard = &pasteboard;
        controller = std::make_unique<SettingsWindowController>(services);
    }

    ~HistoryWindowRig()
    {
        if (controller) {
            EXPECT_TRUE(controller->qmlWarnings().isEmpty())
                << controller->qmlWarnings().join('\n').toStdString();
        }
        controller.reset();
        L10n::shared().apply(QStringLiteral("en"));
    }

    QQuickView &open()
    {
        controller->show(SettingsTab::history);
        QQuickView *view = controller->window();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view));
        settle();
        return *view;
    }

    void settle() { settleView(controller->window()); }

    QQuickItem *item(const char *name, QQuickItem *below = nullptr)
    {
        return findVisible(below ? below : controller->window()->contentItem(),
                           QString::fromLatin1(name));
    }

    // The delegates of the list, top to bottom.
    QList<QQuickItem *> rows()
    {
        QList<QQuickItem *> found;
        QQuickItem *list = item("historyList");
        if (!list) {
            return found;
        }
        auto *content = list->property("contentItem").value<QQuickItem *>();
        for (QQuickItem *child : content->childItems()) {
            if (child->objectName() == QStringLiteral("historyRow") && child->isVisible()) {
                found << child;
            }
        }
        std::sort(found.begin(), found.end(),
                  [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        return found;
    }

    QString rowText(QQuickItem *row)
    {
        QQuickItem *text = item("historyText", row);
        return text ? text->property("text").toString() : QString();
    }

    // A real click through the window's hit-testing, after scrolling the pane to it.
    void click(QQuickItem *target)
    {
        ASSERT_NE(target, nullptr);
        QQuickItem *pane = item("contentPane");
        auto *content = pane->property("contentItem").value<QQuickItem *>();
        if (pane->isAncestorOf(target)) {
            const qreal y = target->mapToItem(content, QPointF(0, 0)).y();
            const qreal most = std::max<qreal>(0, content->height() - pane->height());
            pane->setProperty("contentY", std::clamp<qreal>(y - pane->height() / 3, 0, most));
            settle();
        }
        const QPointF centre =
            target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(controller->window(), Qt::LeftButton, {}, centre.toPoint());
        settle();
    }

    std::unique_ptr<AppSettings> reread()
    {
        return std::make_unique<AppSettings>(store.defaults, store.services());
    }

    // Opens the retention menu and returns its entry for `days`.
    QQuickItem *retentionEntry(const char *days)
    {
        click(item("retentionPicker"));
        QObject *menu = retentionMenu();
        EXPECT_TRUE(QTest::qWaitFor([menu] { return menu->property("opened").toBool(); }));
        return findVisible(menu->property("contentItem").value<QQuickItem *>(),
                           QStringLiteral("option_") + QLatin1String(days));
    }

    QObject *retentionMenu()
    {
        return item("retentionPicker")->findChild<QObject *>(QStringLiteral("dropdownMenu"));
    }
};

} // namespace

TEST(HistoryTab, EmptyHistoryShowsTheDashedBoxAndNoDeleteAll)
{
    HistoryWindowRig rig;
    rig.open();
    EXPECT_NE(rig.item("historyEmptyState"), nullptr);
    EXPECT_EQ(rig.item("historyList"), nullptr);
    EXPECT_EQ(rig.item("historyDeleteAll"), nullptr);

    // A dictation finished while the tab is open replaces the empty state with the list.
    rig.history->add(record("Fresh"));
    rig.settle();
    EXPECT_EQ(rig.item("historyEmptyState"), nullptr);
    ASSERT_EQ(rig.rows().size(), 1);
    EXPECT_EQ(rig.rowText(rig.rows().at(0)), QStringLiteral("Fresh"));
    EXPECT_NE(rig.item("historyDeleteAll"), nullptr);
}

// A screen reader hears the empty box as its title and line, and a row as its app, date and first
// line, joined by the interface language's own separators: full width in Japanese and Chinese, a
// no-break space before the colon in French.
TEST(HistoryTab, ScreenReadersHearTheJoinsOfTheInterfaceLanguage)
{
    const struct
    {
        const char *code;
        const char *sentence;
        const char *list;
        const char *label;
    } cases[] = {
        {"en", ". ", ", ", ": "},
        {"ja", "。", "、", "："},
        {"zh-Hans", "。", "，", "："},
        {"fr", ". ", ", ", "\u00a0: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        HistoryWindowRig rig;
        L10n::shared().apply(QString::fromLatin1(c.code));
        rig.open();
        const auto nameOf = [](QQuickItem *item) {
            return QAccessible::queryAccessibleInterface(item)->text(QAccessible::Name);
        };
        const QString text = L10n::shared().string(QStringLiteral("hist.emptyTitle"))
            + QString::fromUtf8(c.sentence) + L10n::shared().string(QStringLiteral("hist.emptyBody"));
        EXPECT_EQ(nameOf(rig.item("historyEmptyState")), text);

        rig.history->add(record("Fresh"));
        rig.settle();
        ASSERT_EQ(rig.rows().size(), 1);
        QQuickItem *row = rig.rows().at(0);
        EXPECT_EQ(nameOf(row), row->property("appName").toString() + QString::fromUtf8(c.list)
                                   + row->property("dateText").toString()
                                   + QString::fromUtf8(c.label) + QStringLiteral("Fresh"));
    }
}

TEST(HistoryTab, ClicksOnSwitchRetentionCopyAndTrashReachTheStores)
{
    HistoryWindowRig rig;
    rig.fill({record("Old one", kNow.addDays(-3)), record("Second\nmore", kNow.addSecs(-60)),
              record("\n\nNewest words", kNow, std::nullopt)});
    rig.open();

    QList<QQuickItem *> rows = rig.rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rig.rowText(rows.at(0)), QStringLiteral("Newest words"));
    EXPECT_EQ(rig.item("historyApp", rows.at(0))->property("text").toString(),
              QStringLiteral("Unknown app"));
    EXPECT_EQ(rig.rowText(rows.at(1)), QStringLiteral("Second"));
    // Only the rows after the first have a divider above them.
    const auto dividerShown = [&rig](QQuickItem *row) {
        for (QQuickItem *child : row->childItems()) {
            if (QByteArray(child->metaObject()->className()).startsWith("RowDivider")) {
                return child->isVisible();
            }
        }
        return false;
    };
    EXPECT_FALSE(dividerShown(rows.at(0)));
    EXPECT_TRUE(dividerShown(rows.at(1)));
    EXPECT_TRUE(dividerShown(rows.at(2)));

    // Switching history off keeps the list.
    rig.click(rig.item("historySwitch"));
    EXPECT_FALSE(rig.reread()->historyEnabled());
    EXPECT_EQ(rig.rows().size(), 3);

    rig.click(rig.item("historyCopy", rig.rows().at(1)));
    EXPECT_EQ(rig.clipboardText(), QStringLiteral("Second\nmore"));

    rig.click(rig.item("historyDelete", rig.rows().at(1)));
    EXPECT_EQ(rig.textsOnDisk(), QStringList({"\n\nNewest words", "Old one"}));
    EXPECT_EQ(rig.rows().size(), 2);

    // Choosing "1 day" in the menu stores it and drops the three-day-old record at once.
    rig.click(rig.item("retentionPicker"));
    QObject *menu =
        rig.item("retentionPicker")->findChild<QObject *>(QStringLiteral("dropdownMenu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->property("opened").toBool(); }));
    rig.click(findVisible(menu->property("contentItem").value<QQuickItem *>(),
                          QStringLiteral("option_1")));
    EXPECT_EQ(rig.reread()->historyRetentionDays(), 1);
    EXPECT_EQ(rig.textsOnDisk(), QStringList({"\n\nNewest words"}));
    EXPECT_EQ(rig.rows().size(), 1);
}

// Picking the chosen period again prunes again; the menu closes and the entry stays checked.
TEST(HistoryTab, RePickingTheRetentionPeriodKeepsItsCheckMark)
{
    HistoryWindowRig rig;
    rig.fill({record("two days", kNow.addDays(-2)), record("an hour", kNow.addSecs(-3600))});
    rig.open();

    for (int pick = 0; pick < 2; ++pick) {
        QQuickItem *entry = rig.retentionEntry("1");
        ASSERT_NE(entry, nullptr);
        rig.click(entry);
        EXPECT_TRUE(QTest::qWaitFor([&rig] {
            return !rig.retentionMenu()->property("visible").toBool();
        })) << "pick "
            << pick;
        EXPECT_EQ(rig.reread()->historyRetentionDays(), 1);
        rig.clock.setNow(kNow.addDays(1));
    }
    EXPECT_TRUE(rig.textsOnDisk().isEmpty());

    QQuickItem *entry = rig.retentionEntry("1");
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->property("checked").toBool());
    QQuickItem *week =
        findVisible(rig.retentionMenu()->property("contentItem").value<QQuickItem *>(),
                    QStringLiteral("option_7"));
    ASSERT_NE(week, nullptr);
    EXPECT_FALSE(week->property("checked").toBool());
    QTest::keyClick(rig.controller->window(), Qt::Key_Escape);
    rig.settle();
}

TEST(HistoryTab, DeleteAllAsksFirstAndCancelKeepsEverything)
{
    HistoryWindowRig rig;
    rig.fill({record("a"), record("b")});
    rig.open();

    rig.click(rig.item("historyDeleteAll"));
    ASSERT_NE(rig.item("historyConfirmCancel"), nullptr);
    EXPECT_EQ(rig.textsOnDisk().size(), 2);
    rig.click(rig.item("historyConfirmCancel"));
    EXPECT_TRUE(QTest::qWaitFor([&rig] { return rig.item("historyConfirmCancel") == nullptr; }));
    EXPECT_EQ(rig.textsOnDisk().size(), 2);
    EXPECT_EQ(rig.rows().size(), 2);

    // From the keyboard: the pill takes Space, the question opens with Cancel focused, Escape
    // closes it, and the destructive button deletes.
    QQuickItem *deleteAll = rig.item("historyDeleteAll");
    deleteAll->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(rig.controller->window(), Qt::Key_Space);
    rig.settle();
    ASSERT_TRUE(QTest::qWaitFor([&rig] { return rig.item("historyConfirmCancel") != nullptr; }));
    EXPECT_TRUE(rig.item("historyConfirmCancel")->hasActiveFocus());
    QTest::keyClick(rig.controller->window(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&rig] { return rig.item("historyConfirmCancel") == nullptr; }));
    EXPECT_EQ(rig.textsOnDisk().size(), 2);

    // The destructive button is red, as a desktop draws a destructive action, not the accent.
    rig.click(rig.item("historyDeleteAll"));
    QQuickItem *destroy = rig.item("historyConfirmDelete");
    ASSERT_NE(destroy, nullptr);
    QTest::qWait(300); // the question's opening, if the style animates it
    const QImage frame = rig.controller->window()->grabWindow();
    const QPointF inside = destroy->mapToScene(QPointF(4, destroy->height() / 2));
    const QColor fill =
        frame.pixelColor((inside * rig.controller->window()->devicePixelRatio()).toPoint());
    EXPECT_TRUE(fill.red() > 180 && fill.green() < 90 && fill.blue() < 90)
        << fill.name().toStdString();
    rig.click(destroy);
    EXPECT_TRUE(rig.textsOnDisk().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&rig] { return rig.item("historyEmptyState") != nullptr; }));
    EXPECT_EQ(rig.item("historyDeleteAll"), nullptr);
}

TEST(HistoryTab, AFullHistoryMakesOnlyTheRowsInSightAndEveryButtonIsNamed)
{
    HistoryWindowRig rig;
    QList<TranscriptRecord> records;
    for (int i = 0; i < HistoryStore::maxRecords; ++i) {
        records << record(QStringLiteral("Record %1").arg(i), kNow.addSecs(-i));
    }
    records.last().cleanedText = QString(1 << 20, QLatin1Char('y'));
    rig.fill(records);
    rig.open();

    const auto rows = rig.rows();
    EXPECT_GT(rows.size(), 3);
    EXPECT_LT(rows.size(), 40);
    for (const char *name : {"historySwitch", "retentionPicker", "historyDeleteAll"}) {
        QQuickItem *control = rig.item(name);
        ASSERT_NE(control, nullptr) << name;
        EXPECT_TRUE(control->activeFocusOnTab()) << name;
    }
    for (const char *name : {"historyCopy", "historyDelete"}) {
        QQuickItem *control = rig.item(name, rows.at(0));
        ASSERT_NE(control, nullptr) << name;
        EXPECT_TRUE(control->activeFocusOnTab()) << name;
        EXPECT_FALSE(
            QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name).isEmpty())
            << name;
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(rig.item("historyDelete", rows.at(0)))
                  ->text(QAccessible::Name),
              QStringLiteral("Delete"));

    // Tabbing to the Copy of a row out of sight scrolls the page until the row is in sight.
    QQuickItem *pane = rig.item("contentPane");
    EXPECT_EQ(pane->property("contentY").toReal(), 0);
    rig.item("historyDelete", rows.at(rows.size() - 2))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(rig.controller->window(), Qt::Key_Tab);
    rig.settle();
    QQuickItem *copy = rig.item("historyCopy", rows.last());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->hasActiveFocus());
    EXPECT_GT(pane->property("contentY").toReal(), 0);
    EXPECT_TRUE(sceneRect(*pane).contains(sceneRect(*copy))) << "the focused row is out of sight";
}

// One scroll for the whole page: the wheel over the list moves the page, the list's card holds
// every row at its own place (none hides inside the card, the card's top edge is the first row's
// and carries no divider), and the page's scroll bar is the only one. The list still makes only
// the rows in sight, down to the last record. With SONORVELLE_SCREEN_DIR set the scrolled page is
// kept as "history-scrolled-<light or dark>.png".
TEST(HistoryTab, TheListScrollsWithThePageAndKeepsEveryRowInItsPlace)
{
    HistoryWindowRig rig;
    rig.fill(fullHistory());
    QQuickView &view = rig.open();
    QQuickItem *pane = rig.item("contentPane");
    QQuickItem *card = rig.item("historyCard");
    QQuickItem *list = rig.item("historyList");
    ASSERT_TRUE(pane && card && list);
    ASSERT_NE(rig.item("contentScrollBar"), nullptr) << "the page shows no scroll bar";
    const QList<QQuickItem *> listParts = list->findChildren<QQuickItem *>();
    EXPECT_TRUE(std::none_of(listParts.begin(), listParts.end(), [](QQuickItem *part) {
        return part->inherits("QQuickScrollBar") && part->isVisible();
    })) << "the list has a scroll bar of its own";

    // Every made row sits in the card at its index, the first one on the card's top edge.
    const auto expectRowsInPlace = [&rig, card](const char *when) {
        const QList<QQuickItem *> rows = rig.rows();
        ASSERT_FALSE(rows.isEmpty()) << when;
        EXPECT_LT(rows.size(), 40) << when;
        for (QQuickItem *row : rows) {
            const int index = row->property("index").toInt();
            EXPECT_NEAR(row->mapToItem(card, QPointF(0, 0)).y(), index * row->height(), 0.5)
                << when << ": row " << index;
        }
    };
    expectRowsInPlace("at the top");

    turnWheel(view, list->mapToScene(QPointF(list->width() / 2, 20)), 6);
    // The wheel flicks the page, which glides to a stop.
    EXPECT_TRUE(QTest::qWaitFor([pane] {
        return pane->property("contentY").toReal() > 0 && !pane->property("moving").toBool();
    }));
    rig.settle();
    const qreal scrolled = pane->property("contentY").toReal();
    EXPECT_GT(scrolled, 0) << "the wheel over the list did not move the page";
    expectRowsInPlace("after the wheel");
    const QPalette original = QGuiApplication::palette();
    for (const bool dark : {false, true}) {
        useAppearance(dark, original);
        rig.settle();
        keepForALook(view.grabWindow(),
                     QStringLiteral("history-scrolled-%1")
                         .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
    QGuiApplication::setPalette(original);

    // At the foot of the page: the last record, then Delete All, both in sight.
    const qreal most = pane->property("contentHeight").toReal() - pane->height();
    pane->setProperty("contentY", most);
    rig.settle();
    expectRowsInPlace("at the foot");
    const QList<QQuickItem *> rows = rig.rows();
    EXPECT_EQ(rows.last()->property("index").toInt(), HistoryStore::maxRecords - 1);
    EXPECT_TRUE(sceneRect(*pane).contains(sceneRect(*rows.last())));
    EXPECT_TRUE(sceneRect(*pane).contains(sceneRect(*rig.item("historyDeleteAll"))));
}

// A change of the interface language or of the appearance leaves a long History where the user
// had scrolled it: the list's dates are written anew, and the page passes through other heights on
// the way, but comes back to the same place (as far as the page, now of another height, reaches).
// With SONORVELLE_SCREEN_DIR set the page is kept before and after each change as
// "history-kept-<language>-<light or dark>.png".
TEST(HistoryTab, ALanguageOrAppearanceChangeKeepsThePageWhereItWas)
{
    const QPalette original = QGuiApplication::palette();
    HistoryWindowRig rig;
    rig.fill(fullHistory());
    QQuickView &view = rig.open();
    QQuickItem *pane = rig.item("contentPane");
    ASSERT_NE(pane, nullptr);
    const auto reach = [pane] {
        return std::max<qreal>(0, pane->property("contentHeight").toReal() - pane->height());
    };
    pane->setProperty("contentY", std::round(reach() / 2));
    rig.settle();
    keepForALook(view.grabWindow(), QStringLiteral("history-kept-en-light"));
    expectThePaneKeepsItsPlace(
        *pane, original,
        [&] {
            QTest::qWait(30);
            rig.settle();
        },
        [&](const LookChange &change) {
            EXPECT_EQ(rig.router.selectedTab(), SettingsTab::history);
            keepForALook(view.grabWindow(), QStringLiteral("history-kept-") + change.name());
        });
    QGuiApplication::setPalette(original);
}

// A full history scrolled to its foot leaves the next tab at its top: Dictation, clicked in the
// sidebar, opens with its heading and its Hotkey card in sight, and so does History again.
TEST(HistoryTab, TheNextTabOpensAtItsTopAfterTheHistoryWasScrolledToItsFoot)
{
    HistoryWindowRig rig;
    QList<TranscriptRecord> records;
    for (int i = 0; i < 200; ++i) {
        records << record(QStringLiteral("Record %1").arg(i), kNow.addSecs(-i));
    }
    rig.fill(records);
    rig.open();
    QQuickItem *pane = rig.item("contentPane");
    ASSERT_NE(pane, nullptr);
    scrollToFoot(*pane);
    rig.settle();
    ASSERT_GT(pane->property("contentY").toReal(), 0);

    for (const auto &[row, first] : {std::pair {"sidebarRow_dictation", "hotkeyCard"},
                                     std::pair {"sidebarRow_history", "historySwitch"}}) {
        rig.click(rig.item(row));
        EXPECT_EQ(pane->property("contentY").toReal(), 0) << row;
        for (const char *name : {"heading", first}) {
            QQuickItem *shown = rig.item(name);
            ASSERT_NE(shown, nullptr) << name;
            EXPECT_TRUE(sceneRect(*pane).contains(sceneRect(*shown))) << name << " is out of sight";
        }
    }
}

// Light and dark, English, German (long labels) and Traditional Chinese (dates with a named part
// of the day), empty and filled: every frame follows the palette and draws without a QML warning.
// With SONORVELLE_SCREEN_DIR set the frames are kept for a look by eye.
TEST(HistoryTab, DrawsEmptyAndFilledInLightAndDarkInEnglishGermanAndChinese)
{
    HistoryWindowRig rig;
    const QPalette original = QGuiApplication::palette();
    const QString dir = qEnvironmentVariable("SONORVELLE_SCREEN_DIR");
    for (const bool dark : {false, true}) {
        useAppearance(dark, original);
        for (const char *code : {"en", "de", "zh-Hant"}) {
            L10n::shared().apply(QString::fromLatin1(code));
            for (const bool filled : {false, true}) {
                if (filled) {
                    rig.fill({record("Meeting notes for Thursday\nsecond line", kNow.addDays(-1)),
                              record("Please send me the report by Friday, thanks a lot for "
                                     "the quick help with the numbers and the charts",
                                     kNow.addSecs(-600), std::nullopt),
                              record("\nHello world", kNow, QStringLiteral("Firefox"))});
                } else {
                    rig.history->clear();
                }
                QQuickView &view = rig.open();
                rig.settle();
                const QImage frame = view.grabWindow();
                ASSERT_FALSE(frame.isNull());
                const QColor corner = frame.pixelColor(frame.width() - 5, frame.height() - 5);
                EXPECT_EQ(corner.lightness() < 128, dark) << code;
                if (!dir.isEmpty()) {
                    frame.save(QStringLiteral("%1/history-%2-%3-%4.png")
                                   .arg(dir,
                                        filled ? QStringLiteral("filled") : QStringLiteral("empty"),
                                        QString::fromLatin1(code),
                                        dark ? QStringLiteral("dark") : QStringLiteral("light")));
                }
            }
            if (!dir.isEmpty()) {
                rig.click(rig.item("historyDeleteAll"));
                QTest::qWait(300);
                rig.controller->window()->grabWindow().save(
                    QStringLiteral("%1/history-confirm-%2-%3.png")
                        .arg(dir, QString::fromLatin1(code),
                             dark ? QStringLiteral("dark") : QStringLiteral("light")));
                rig.click(rig.item("historyConfirmCancel"));
                QTest::qWait(300);
            }
        }
    }
    QGuiApplication::setPalette(original);
}

// The wheel moves the page by notches, as the desktop's other lists do: notches that come as
// quickly as a spun wheel turns them move it no further than as many single notches, and never a
// fling past what the page shows, down from the top or up from the foot.
TEST(HistoryTab, TheWheelMovesThePageByNotchesHoweverQuicklyTheyCome)
{
    HistoryWindowRig rig;
    rig.fill(fullHistory());
    QQuickView &view = rig.open();
    QQuickItem *pane = rig.item("contentPane");
    QQuickItem *list = rig.item("historyList");
    ASSERT_TRUE(pane && list);
    const QPointF overTheList = list->mapToScene(QPointF(list->width() / 2, 20));
    const qreal foot = pane->property("contentHeight").toReal() - pane->height();
    ASSERT_GT(foot, 10 * pane->height());

    for (const bool down : {true, false}) {
        SCOPED_TRACE(down ? "down from the top" : "up from the foot");
        // How far `notches` quick notches move the page, once it has come to rest.
        const auto distance = [&](int notches) {
            const qreal start = down ? 0 : foot;
            pane->setProperty("contentY", start);
            rig.settle();
            turnWheel(view, overTheList, down ? notches : -notches);
            EXPECT_TRUE(QTest::qWaitFor([pane] { return !pane->property("moving").toBool(); }));
            rig.settle();
            return std::abs(pane->property("contentY").toReal() - start);
        };
        const qreal one = distance(1);
        const qreal three = distance(3);
        EXPECT_GT(one, 0) << "a notch did not move the page";
        EXPECT_LE(three, 3 * one + 0.5) << "one notch: " << one;
        EXPECT_LT(three, pane->height());
    }
}

// The question before everything is deleted parts from the page it dims, in both appearances: at
// the middle of each of its sides, its edge or its fill stands at 3:1 or better against the dimmed
// page beside it, as a control's boundary must. With SONORVELLE_SCREEN_DIR set the frames are kept
// as "history-question-<light or dark>.png".
TEST(HistoryTab, TheDeleteAllQuestionStandsOutFromThePageItDims)
{
    HistoryWindowRig rig;
    rig.fill({record("Meeting notes for Thursday", kNow.addDays(-1)),
              record("Please send me the report by Friday", kNow.addSecs(-600)),
              record("Hello world", kNow, QStringLiteral("Firefox"))});
    const QPalette original = QGuiApplication::palette();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        useAppearance(dark, original);
        QQuickView &view = rig.open();
        rig.click(rig.item("historyDeleteAll"));
        QObject *tab = rig.item("tabLoader")->property("item").value<QObject *>();
        ASSERT_NE(tab, nullptr);
        QObject *question = tab->findChild<QObject *>(QStringLiteral("historyConfirm"));
        ASSERT_NE(question, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([question] { return question->property("opened").toBool(); }));
        rig.settle();
        QQuickItem *panel = rig.item("historyConfirmPanel");
        ASSERT_NE(panel, nullptr);
        const QImage frame = view.grabWindow();
        keepForALook(frame,
                     QStringLiteral("history-question-%1")
                         .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));

        const qreal scale = view.devicePixelRatio();
        const QRect edge =
            QRectF(panel->mapToScene(QPointF(0, 0)) * scale, panel->size() * scale).toRect();
        // The colour most of `strip` shows: the page, not a dimmed letter that crosses it.
        const auto commonest = [&frame](const QRect &strip) {
            QHash<QRgb, int> counts;
            for (int y = strip.top(); y <= strip.bottom(); ++y) {
                for (int x = strip.left(); x <= strip.right(); ++x) {
                    ++counts[frame.pixel(x, y)];
                }
            }
            return QColor(std::max_element(counts.cbegin(), counts.cend()).key());
        };
        const int gap = 6;
        const int band = 4;
        const QPoint quarter(edge.width() / 4, edge.height() / 4);
        struct Side
        {
            const char *name;
            // A line outside the side, along its middle half, and a band across its boundary.
            QRect outside;
            QRect boundary;
        };
        const QList<Side> sides {
            {"top", QRect(edge.left() + quarter.x(), edge.top() - gap, edge.width() / 2, 1),
             QRect(edge.left() + quarter.x(), edge.top() - 1, edge.width() / 2, band)},
            {"bottom", QRect(edge.left() + quarter.x(), edge.bottom() + gap, edge.width() / 2, 1),
             QRect(edge.left() + quarter.x(), edge.bottom() - band + 2, edge.width() / 2, band)},
            {"left", QRect(edge.left() - gap, edge.top() + quarter.y(), 1, edge.height() / 2),
             QRect(edge.left() - 1, edge.top() + quarter.y(), band, edge.height() / 2)},
            {"right", QRect(edge.right() + gap, edge.top() + quarter.y(), 1, edge.height() / 2),
             QRect(edge.right() - band + 2, edge.top() + quarter.y(), band, edge.height() / 2)},
        };
        for (const Side &side : sides) {
            ASSERT_TRUE(frame.rect().contains(side.outside)) << side.name;
            const QColor page = commonest(side.outside);
            EXPECT_GE(Contrast::ofText(frame, side.boundary, page), 3.0)
                << side.name << " side, against the dimmed page " << page.name().toStdString();
        }
        rig.click(rig.item("historyConfirmCancel"));
        ASSERT_TRUE(
            QTest::qWaitFor([question] { return !question->property("visible").toBool(); }));
    }
    QGuiApplication::setPalette(original);
}

} // namespace
} // namespace HistoryTabModelTests
