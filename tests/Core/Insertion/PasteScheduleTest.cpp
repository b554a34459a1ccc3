#include "Base/ManualClock.h"
#include "Core/DictationTrace.h"
#include "Core/Insertion/PasteInserter.h"
#include "Core/Insertion/TerminalText.h"
#include "Core/Insertion/TextInserter.h"
#include "Fakes/FakePasteboard.h"
#include "Fakes/FakeSyntheticKeyboard.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// A desktop on the manual clock, driven by a seeded random schedule: targets that fetch at once,
// late, in a burst after a freeze, never, several times a paste, or over a second connection; a
// clipboard manager that reads every owner's content and takes over what is not marked for it to
// leave; the user copying, moving the focus and quitting at random moments; one to five
// dictations. After each schedule the paste's rules are checked (TextInserter.h); a failure prints
// its seed and schedule.
namespace {

using Window = SyntheticKeyboard::FocusedWindow;
using Snapshot = Pasteboard::Snapshot;

Snapshot textSnapshot(const QString &text)
{
    return {{{Pasteboard::plainTextType, text.toUtf8(), {}, 8}}};
}

bool isMarked(const Snapshot &snapshot)
{
    for (const Pasteboard::Item &item : snapshot) {
        for (const Pasteboard::Entry &entry : item) {
            if (entry.type == PasteInserter::passwordManagerHintType) {
                return true;
            }
        }
    }
    return false;
}

// An application on the desktop and the way it handles a paste.
struct Target
{
    quint64 window = 0;
    // The window its clipboard requests come from (alacritty asks over a second connection).
    quint64 requestor = 0;
    Window kind = Window::application;
    // After each Control+V: how long until it fetches (absent: never), and how many times.
    std::optional<milliseconds> delay;
    int fetchesPerPaste = 1;
    // It handles nothing before this (a freeze), then everything it got meanwhile at once.
    milliseconds frozenUntil {0};
};

constexpr quint64 application(int n)
{
    return quint64(n) << 21;
}

constexpr quint64 managerWindow = application(40);

struct Fetch
{
    milliseconds at;
    quint64 target;
    // The Control+V it answers (its index among all sent), and what it got.
    int pasteKeys = 0;
    QString text;
    bool ours = false;
};

struct Schedule
{
    std::vector<Target> targets;
    struct Dictation
    {
        milliseconds release;
        QString words;
    };
    std::vector<Dictation> dictations;
    std::vector<std::pair<milliseconds, int>> focusMoves;
    std::vector<std::pair<milliseconds, QString>> copies;
    std::optional<milliseconds> quitAt;
    bool managerRuns = false;
    int firstFocus = 0;

    std::string describe() const
    {
        std::ostringstream out;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const Target &t = targets[i];
            out << "  target " << i << ": kind " << int(t.kind) << ", fetch "
                << (t.delay ? std::to_string(t.delay->count()) + " ms" : std::string("never"))
                << " x" << t.fetchesPerPaste << ", frozen until " << t.frozenUntil.count()
                << " ms" << (t.requestor != t.window ? ", second connection" : "") << "\n";
        }
        out << "  focus first on " << firstFocus << "\n";
        for (const auto &d : dictations) {
            out << "  release at " << d.release.count() << " ms: " << d.words.toStdString() << "\n";
        }
        for (const auto &[at, to] : focusMoves) {
            out << "  focus to " << to << " at " << at.count() << " ms\n";
        }
        for (const auto &[at, text] : copies) {
            out << "  copy \"" << text.toStdString() << "\" at " << at.count() << " ms\n";
        }
        if (quitAt) {
            out << "  quit at " << quitAt->count() << " ms\n";
        }
        out << "  clipboard manager: " << (managerRuns ? "yes" : "no") << "\n";
        return out.str();
    }
};

Schedule generate(unsigned seed)
{
    std::mt19937 random(seed);
    const auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    Schedule schedule;
    const int targets = pick(1, 3);
    for (int i = 0; i < targets; ++i) {
        Target target;
        target.window = application(i + 1) | 0x10;
        target.requestor = pick(0, 4) == 0 ? application(i + 1) | 0x99 : target.window;
        target.kind = pick(0, 3) == 0 ? Window::terminal : Window::application;
        const int shape = pick(0, 5);
        if (shape != 0) {
            target.delay = milliseconds(shape == 1 ? pick(2500, 4500) : pick(0, 400));
        }
        target.fetchesPerPaste = pick(1, 3);
        target.frozenUntil = pick(0, 3) == 0 ? milliseconds(pick(500, 4000)) : 0ms;
        schedule.targets.push_back(target);
    }
    schedule.firstFocus = pick(0, targets - 1);
    const int dictations = pick(1, 5);
    milliseconds release {0};
    for (int i = 0; i < dictations; ++i) {
        release += milliseconds(pick(150, 2500));
        schedule.dictations.push_back(
            {release, QStringLiteral("words %1\nline").arg(QChar(u'a' + i))});
    }
    for (int i = pick(0, 3); i > 0; --i) {
        schedule.focusMoves.emplace_back(milliseconds(pick(0, int(release.count()) + 4000)),
                                         pick(0, targets - 1));
    }
    for (int i = pick(0, 2) == 0 ? pick(1, 2) : 0; i > 0; --i) {
        schedule.copies.emplace_back(milliseconds(pick(0, int(release.count()) + 4000)),
                                     QStringLiteral("copy %1").arg(i));
    }
    if (pick(0, 5) == 0) {
        schedule.quitAt = milliseconds(pick(0, int(release.count()) + 5000));
    }
    schedule.managerRuns = pick(0, 1) == 1;
    return schedule;
}

class Desk
{
public:
    explicit Desk(const Schedule &schedule)
        : m_schedule(schedule)
        , m_focus(schedule.firstFocus)
    {
        keyboard.focusedWindowIdentifierNow = [this] { return target().window; };
        keyboard.focusedWindowNow = [this] { return target().kind; };
        pasteboard.applicationFor = [](quint64 window) { return window >> 21; };
        pasteboard.managerRuns = schedule.managerRuns;
        keyboard.onPasteKeyDown = [this] { onPaste(); };
        m_lastUserContent = QStringLiteral("the user's text");
    }

    // Runs the schedule until every paste has settled and nothing more is due (or to the quit).
    // Time moves in steps of `step`; the clock fires every timer at its own deadline on the way.
    void run()
    {
        constexpr milliseconds step {5};
        std::size_t released = 0;
        const milliseconds last = lastEvent();
        for (milliseconds t = 0ms; t < last + 60s; t += step) {
            m_now = t;
            const auto due = [&](milliseconds at) { return at <= t && at > t - step; };
            while (released < m_schedule.dictations.size()
                   && due(m_schedule.dictations[released].release)) {
                release(released++);
            }
            for (const auto &[at, to] : m_schedule.focusMoves) {
                if (due(at)) {
                    m_focus = to;
                }
            }
            for (const auto &[at, text] : m_schedule.copies) {
                if (due(at)) {
                    userCopies(text);
                }
            }
            handleDue();
            if (m_schedule.quitAt && due(*m_schedule.quitAt)) {
                inserter.settleAll(500ms);
                quit = true;
                QCoreApplication::processEvents();
                return;
            }
            if (t > last && m_due.empty() && allSettled()) {
                return;
            }
            clock.advance(step);
            QCoreApplication::processEvents();
            watchWrites();
        }
    }

    ManualClock clock;
    FakePasteboard pasteboard {textSnapshot(QStringLiteral("the user's text"))};
    FakeSyntheticKeyboard keyboard {clock};
    TextInserter inserter {pasteboard, keyboard, clock, {}};

    struct Sent
    {
        QString words;
        int target = 0;
        milliseconds at;
    };
    // Every Control+V, in order, with the words the clipboard held for its target then.
    std::vector<Sent> sent;
    std::vector<Fetch> fetches;
    std::vector<InsertionResult> results;
    QStringList keyViolations;
    QStringList clipboardViolations;
    bool quit = false;

private:
    const Target &target() const { return m_schedule.targets[m_focus]; }

    milliseconds lastEvent() const
    {
        milliseconds last = m_schedule.dictations.back().release;
        for (const auto &move : m_schedule.focusMoves) {
            last = std::max(last, move.first);
        }
        for (const auto &copy : m_schedule.copies) {
            last = std::max(last, copy.first);
        }
        return last;
    }

    bool allSettled() const
    {
        return results.size() == m_schedule.dictations.size()
            && std::all_of(results.cbegin(), results.cend(), [](const InsertionResult &result) {
                   return result.settled && result.settled->isDone();
               });
    }

    void release(std::size_t index)
    {
        SessionContext session;
        session.session = index + 1;
        session.trace = std::make_shared<DictationTrace>(index + 1, clock);
        inserter.readClipboardAhead();
        PasteInserter::SnapshotTask snapshot = inserter.beginSnapshot();
        results.push_back(QCoro::waitFor(
            inserter.paste(m_schedule.dictations[index].words, true, 800, snapshot, session)));
    }

    void userCopies(const QString &text)
    {
        pasteboard.copyByOtherApplication(textSnapshot(text));
        m_lastUserContent = text;
        m_copiedSinceOurWrite = true;
        m_seenWrites = pasteboard.writes.size();
    }

    // A Control+V reached the focused window: its application will fetch per its ways.
    void onPaste()
    {
        const Target &to = target();
        if (!pasteboard.owned) {
            keyViolations << QStringLiteral("Control+V sent while another application owned "
                                            "the clipboard");
        }
        const bool shift = keyboard.held.contains(QStringLiteral("Shift"));
        if (shift != (to.kind == Window::terminal)) {
            keyViolations << QStringLiteral("a chord of the wrong kind reached target %1")
                                 .arg(m_focus);
        }
        const Snapshot forTarget = pasteboard.contentFor(to.requestor);
        sent.push_back({FakePasteboard::textOf(forTarget), m_focus, m_now});
        if (!to.delay) {
            return;
        }
        const milliseconds first = std::max(m_now + *to.delay, to.frozenUntil);
        for (int i = 0; i < to.fetchesPerPaste; ++i) {
            m_due.push_back({first + milliseconds(i * 30), m_focus, int(sent.size()) - 1});
        }
    }

    void handleDue()
    {
        for (auto it = m_due.begin(); it != m_due.end();) {
            if (it->at > m_now) {
                ++it;
                continue;
            }
            const Target &by = m_schedule.targets[it->target];
            const bool ours = pasteboard.owned;
            fetches.push_back({m_now, by.window, it->pasteKeys,
                               pasteboard.fetchContent(by.requestor), ours});
            it = m_due.erase(it);
        }
    }

    // The clipboard manager reads each new owner's content and takes over what is not marked
    // for it to leave; and every write of this process is checked against the user's copies.
    void watchWrites()
    {
        if (pasteboard.count == m_seenCount) {
            return;
        }
        m_seenCount = pasteboard.count;
        for (qsizetype i = m_seenWrites; i < pasteboard.writes.size(); ++i) {
            const Snapshot &written = pasteboard.writes[i];
            const QString text = FakePasteboard::textOf(written);
            if (m_copiedSinceOurWrite && text != m_lastUserContent) {
                clipboardViolations << QStringLiteral("\"%1\" written over the user's copy \"%2\"")
                                           .arg(text, m_lastUserContent);
            }
            m_copiedSinceOurWrite = false;
            if (!isMarked(written)) {
                clipboardViolations << QStringLiteral("\"%1\" offered unmarked").arg(text);
            }
        }
        m_seenWrites = pasteboard.writes.size();
        if (m_schedule.managerRuns && pasteboard.owned && !isMarked(pasteboard.content)) {
            pasteboard.copyByOtherApplication(pasteboard.content);
        }
    }

    struct Due
    {
        milliseconds at;
        int target = 0;
        int pasteKeys = 0;
    };

    const Schedule &m_schedule;
    int m_focus = 0;
    milliseconds m_now {0};
    std::vector<Due> m_due;
    qint64 m_seenCount = 0;
    qsizetype m_seenWrites = 0;
    QString m_lastUserContent;
    bool m_copiedSinceOurWrite = false;
};

InsertionOutcome outcomeOf(const std::optional<SharedTask<InsertionOutcome>> &task)
{
    return task && task->isDone() ? QCoro::waitFor(*task) : InsertionOutcome(-1);
}

// The rules, checked on one finished schedule; an empty list when they held.
QStringList brokenRules(const Schedule &schedule, Desk &desk)
{
    QStringList broken = desk.keyViolations + desk.clipboardViolations;
    QStringList dictated;
    for (const auto &dictation : schedule.dictations) {
        dictated << dictation.words << TerminalText::oneLine(dictation.words);
    }
    // 1. Each fetch the target made while this process held the clipboard got the words sent
    //    with that Control+V.
    for (const Fetch &fetch : desk.fetches) {
        const QString expected = desk.sent[fetch.pasteKeys].words;
        if (!dictated.contains(expected)) {
            broken << QStringLiteral("Control+V #%1 was sent while the clipboard held \"%2\" "
                                     "for its target")
                          .arg(fetch.pasteKeys)
                          .arg(expected);
        }
        if (fetch.ours && fetch.text != expected) {
            broken << QStringLiteral("a fetch for Control+V #%1 at %2 ms got \"%3\", not \"%4\"")
                          .arg(fetch.pasteKeys)
                          .arg(fetch.at.count())
                          .arg(fetch.text, expected);
        }
    }
    // 3 and 4. Every paste settles, and is inserted exactly when its target fetched its words.
    for (std::size_t i = 0; i < desk.results.size(); ++i) {
        const InsertionOutcome settled = outcomeOf(desk.results[i].settled);
        if (int(settled) == -1) {
            broken << QStringLiteral("dictation %1 never settled").arg(i + 1);
            continue;
        }
        const QString words = schedule.dictations[i].words;
        const auto isItsWords = [&words](const QString &text) {
            return text == words || text == TerminalText::oneLine(words);
        };
        const bool fetched =
            std::any_of(desk.fetches.cbegin(), desk.fetches.cend(), [&](const Fetch &f) {
                return f.ours && isItsWords(f.text) && isItsWords(desk.sent[f.pasteKeys].words);
            });
        if ((settled == InsertionOutcome::inserted) != fetched && !desk.quit) {
            broken << QStringLiteral("dictation %1 settled %2 though its words were %3fetched")
                          .arg(i + 1)
                          .arg(int(settled))
                          .arg(fetched ? QString() : QStringLiteral("never "));
        }
    }
    // 2. In the end everyone gets what the user last had, or the words said to wait there, and
    //    no target keeps an answer of its own.
    if (!desk.quit && desk.pasteboard.owned) {
        if (!desk.pasteboard.privates.isEmpty()) {
            broken << QStringLiteral("a target still has words of its own at the end");
        }
        const QString everyone = FakePasteboard::textOf(desk.pasteboard.content);
        if (!dictated.contains(everyone) && everyone != QStringLiteral("the user's text")
            && !everyone.startsWith(QStringLiteral("copy "))) {
            broken << QStringLiteral("the clipboard ends with \"%1\"").arg(everyone);
        }
    }
    return broken;
}

} // namespace

TEST(PasteScheduleTest, ThePasteRulesHoldOverRandomSchedules)
{
    const int schedules = qEnvironmentVariableIntValue("SONORVELLE_PASTE_SCHEDULES") > 0
        ? qEnvironmentVariableIntValue("SONORVELLE_PASTE_SCHEDULES")
        : 3000;
    const unsigned only = unsigned(qEnvironmentVariableIntValue("SONORVELLE_PASTE_SEED"));
    int failures = 0;
    for (unsigned seed = only ? only : 1; seed <= (only ? only : unsigned(schedules)) && failures < 3;
         ++seed) {
        const Schedule schedule = generate(seed);
        Desk desk(schedule);
        desk.run();
        const QStringList broken = brokenRules(schedule, desk);
        // processEvents() leaves deferred deletions queued, and a long queue makes every later
        // schedule slower.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!broken.isEmpty()) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << ":\n"
                          << schedule.describe() << "  broken:\n    "
                          << broken.join(QStringLiteral("\n    ")).toStdString();
        }
    }
}
