/*
 * Tests the dictation tab's model in two parts. Static builders turn keys, recognition languages,
 * delays, insertion modes and microphones into option lists. A model instance shows the stored
 * settings as indexes into those lists and writes picks back. Stored values that are off the lists
 * are shown without being rewritten, and a pick at a position no entry has, or at an entry marked
 * unavailable, changes nothing. The model re-announces its lists when the microphones, the
 * keyboard layout or the cloud switch change, and reads its optional layout and language sources
 * through DictationTabModel::Sources.
 */
#include "UI/Settings/DictationTabModel.h"
#include "Base/ManualClock.h"
#include "Core/Audio/MicrophoneDevices.h"
#include "Core/Hotkey/HotkeyLayout.h"
#include "Fakes/FakeAudioHardware.h"
#include "Fakes/TestAppSettings.h"
#include "Support/L10n.h"

#include <QSignalSpy>

#include <algorithm>

#include <gtest/gtest.h>

namespace DictationTabModelTests {
namespace {

namespace {

// Labels of a static option list, for comparing whole lists at once.
QStringList labels(const QList<SettingsOption> &options)
{
    QStringList list;
    for (const SettingsOption &option : options) {
        list << option.label;
    }
    return list;
}

// The model hands its lists to the interface as maps, so this overload reads each map's "label"
// key.
QStringList labels(const QVariantList &options)
{
    QStringList list;
    for (const QVariant &option : options) {
        list << option.toMap().value(QStringLiteral("label")).toString();
    }
    return list;
}

// The option of `value`; a default option when none has it.
SettingsOption optionOf(const QList<SettingsOption> &options, const char *value)
{
    for (const SettingsOption &option : options) {
        if (option.value == QLatin1String(value)) {
            return option;
        }
    }
    return {};
}

QStringList values(const QList<SettingsOption> &options)
{
    QStringList list;
    for (const SettingsOption &option : options) {
        list << option.value;
    }
    return list;
}

// Values of the entries whose available flag is set, for checking which languages can be picked.
QStringList availableValues(const QList<SettingsOption> &options)
{
    QStringList list;
    for (const SettingsOption &option : options) {
        if (option.available) {
            list << option.value;
        }
    }
    return list;
}

// Sets English on entry and again on exit, so a test that switches language leaves English behind.
struct EnglishInterface
{
    EnglishInterface() { L10n::shared().apply(QStringLiteral("en")); }
    ~EnglishInterface() { L10n::shared().apply(QStringLiteral("en")); }
};

} // namespace

TEST(DictationTabModel, OptionListsNameTheKeysAsALinuxKeyboardDoes)
{
    EnglishInterface english;
    const L10n &l10n = L10n::shared();
    // X11 never sees fn, so it is not offered.
    const auto keys = DictationTabModel::holdKeyOptions(l10n);
    EXPECT_EQ(labels(keys),
              QStringList({"Right Super", "Right Alt", "Right Ctrl", "Right Shift", "None"}));
    // Stored values differ from labels: the entry shown as Right Super is stored as rightCommand.
    EXPECT_EQ(keys.at(0).value, QStringLiteral("rightCommand"));
    EXPECT_EQ(keys.at(4).value, QStringLiteral("none"));

    // With cloud recognition on and signed in, all nine entries are offered, the system entry
    // first with an empty value.
    const auto locales = DictationTabModel::localeOptions(l10n, {{}, true, true, {}});
    ASSERT_EQ(locales.size(), 9);
    EXPECT_EQ(locales.at(0), (SettingsOption {QString(), QStringLiteral("System")}));
    EXPECT_EQ(optionOf(locales, "zh-CN"),
              (SettingsOption {QStringLiteral("zh-CN"), QStringLiteral("中文（简体）")}));
    EXPECT_EQ(optionOf(locales, "es-ES"),
              (SettingsOption {QStringLiteral("es-ES"), QStringLiteral("Español")}));

    const auto targets = DictationTabModel::targetLanguageOptions();
    ASSERT_EQ(targets.size(), 7);
    EXPECT_EQ(targets.at(2), (SettingsOption {QStringLiteral("Chinese"), QStringLiteral("中文")}));
    EXPECT_EQ(labels(DictationTabModel::delayOptions()),
              QStringList({"300 ms", "800 ms", "1500 ms", "3000 ms"}));
    EXPECT_EQ(labels(DictationTabModel::insertionOptions(l10n)),
              QStringList({"Paste (Ctrl+V)", "Keystrokes"}));

    // The language labels of the target list stay in their own languages; the keys follow.
    L10n::shared().apply(QStringLiteral("de"));
    EXPECT_EQ(DictationTabModel::targetLanguageOptions().at(6).label, QStringLiteral("Deutsch"));
    // Key labels follow the interface language, so under German "None" is translated.
    EXPECT_NE(DictationTabModel::keyLabel(l10n, DictationHoldKey::none), QStringLiteral("None"));
}

TEST(DictationTabModel, MicrophoneOptionsKeepAStoredDeviceThatIsGoneAsTheLastEntry)
{
    EnglishInterface english;
    // Each device is an identifier and a display name.
    const QList<AudioInputDevice> devices = {{"usb-1", "USB Mic"}, {"builtin", "Built-in"}};
    struct Case
    {
        const char *name;
        QList<AudioInputDevice> devices;
        std::optional<QString> uid;
        std::optional<QString> storedName;
        QStringList labels;
    };
    // A stored device missing from the list is appended last with "(not connected)", named by its
    // stored name or else its identifier. Identifiers are compared by case, so USB-1 does not
    // match usb-1.
    const Case cases[] = {
        {"no devices, nothing stored", {}, std::nullopt, std::nullopt, {"System"}},
        {"no devices, a stored device",
         {},
         "usb-1",
         "USB Mic",
         {"System", "USB Mic (not connected)"}},
        {"the stored device is listed",
         devices,
         "builtin",
         "Built-in",
         {"System", "USB Mic", "Built-in"}},
        {"the stored device is gone",
         devices,
         "usb-2",
         "Headset",
         {"System", "USB Mic", "Built-in", "Headset (not connected)"}},
        {"gone, and no name was stored",
         devices,
         "usb-2",
         std::nullopt,
         {"System", "USB Mic", "Built-in", "usb-2 (not connected)"}},
        {"the identifier differs only in case",
         devices,
         "USB-1",
         "USB Mic",
         {"System", "USB Mic", "Built-in", "USB Mic (not connected)"}},
    };
    for (const Case &c : cases) {
        const auto options =
            DictationTabModel::microphoneOptions(L10n::shared(), c.devices, c.uid, c.storedName);
        EXPECT_EQ(labels(options), c.labels) << c.name;
        // When a device is stored, the last entry carries its identifier; with none stored, this
        // check holds trivially.
        EXPECT_EQ(options.last().value, c.uid.value_or(options.last().value)) << c.name;
    }

    using Choice = std::pair<std::optional<QString>, std::optional<QString>>;
    // An empty pick means the system default with nothing stored; a listed device brings its name,
    // an unlisted one brings none.
    EXPECT_EQ(DictationTabModel::microphoneChoice(devices, QString()),
              Choice(std::nullopt, std::nullopt));
    EXPECT_EQ(DictationTabModel::microphoneChoice(devices, "builtin"),
              Choice(QStringLiteral("builtin"), QStringLiteral("Built-in")));
    EXPECT_EQ(DictationTabModel::microphoneChoice(devices, "usb-2"),
              Choice(QStringLiteral("usb-2"), std::nullopt));
}

TEST(DictationTabModel, StoredValuesOffTheListsShowASaneEntryAndStayUntilThePick)
{
    EnglishInterface english;
    struct DelayCase
    {
        qint64 stored;
        int index;
    };
    // The nearest stop is taken: 1000 is 200 from 800 and 500 from 1500, so index 1; 1200 is 300
    // from 1500, so index 2. Values beyond either end take the end.
    for (const DelayCase &c :
         {DelayCase {-5, 0}, DelayCase {300, 0}, DelayCase {800, 1}, DelayCase {1000, 1},
          DelayCase {1200, 2}, DelayCase {3000, 3}, DelayCase {99999, 3}}) {
        EXPECT_EQ(DictationTabModel::delayIndexFor(c.stored), c.index) << c.stored;
    }

    TestAppSettings t;
    // Values that no list has, written straight into the defaults before the settings are made.
    t.defaults.setValue(QStringLiteral("restoreClipboardDelayMs"), qint64(-5));
    t.defaults.setValue(QStringLiteral("holdKey"), QStringLiteral("leftPinky"));
    t.defaults.setValue(QStringLiteral("speechLocaleID"), QStringLiteral("xx-YY"));
    t.defaults.setValue(QStringLiteral("translateTargetLang"), QStringLiteral("Klingon"));
    t.defaults.setValue(QStringLiteral("microphoneUID"), QStringLiteral("usb-2"));
    t.defaults.setValue(QStringLiteral("microphoneName"), QStringLiteral("Headset"));
    t.make();
    FakeAudioHardware hardware;
    hardware.setDevices({{"usb-1", "USB Mic", 1}});
    ManualClock clock;
    MicrophoneDevices microphones(hardware, clock);
    DictationTabModel model(*t.settings, microphones, L10n::shared());

    // -5 shows as the first delay and an unknown hold key as the first key. Unknown locale and
    // target give -1, no selection, and the gone microphone shows at index 2, after System and USB
    // Mic.
    EXPECT_EQ(model.delayIndex(), 0);
    EXPECT_EQ(model.holdKeyIndex(), 0);
    EXPECT_EQ(model.holdKeyLabel(), QStringLiteral("Right Super"));
    EXPECT_EQ(model.localeIndex(), -1);
    EXPECT_EQ(model.targetLanguageIndex(), -1);
    EXPECT_EQ(model.microphoneIndex(), 2);
    EXPECT_EQ(model.microphoneOptionList().at(2).toMap().value("label").toString(),
              QStringLiteral("Headset (not connected)"));
    // Showing them wrote nothing.
    EXPECT_EQ(t.defaults.integer(QStringLiteral("restoreClipboardDelayMs")), qint64(-5));
    EXPECT_EQ(t.defaults.string(QStringLiteral("holdKey")), QStringLiteral("leftPinky"));
    EXPECT_EQ(t.defaults.string(QStringLiteral("speechLocaleID")), QStringLiteral("xx-YY"));

    // Picking the "(not connected)" entry keeps the stored name; a position no entry has
    // changes nothing.
    model.chooseMicrophone(2);
    EXPECT_EQ(t.settings->microphoneName(), std::optional<QString>(QStringLiteral("Headset")));
    // Positions 9, -1 and 42 lie outside their lists, so nothing is written.
    model.chooseDelay(9);
    model.chooseHoldKey(-1);
    model.chooseLocale(42);
    EXPECT_EQ(t.defaults.integer(QStringLiteral("restoreClipboardDelayMs")), qint64(-5));
    EXPECT_EQ(t.defaults.string(QStringLiteral("holdKey")), QStringLiteral("leftPinky"));

    // A device plugged in while the tab is open joins the list, and the stored one when it
    // comes back is no longer "not connected".
    QSignalSpy changed(&model, &DictationTabModel::microphonesChanged);
    hardware.setDevices({{"usb-1", "USB Mic", 1}, {"usb-2", "Headset", 2}});
    // refresh re-reads the fake hardware, and the model announces the new list once.
    microphones.refresh();
    EXPECT_EQ(changed.count(), 1);
    const QVariantList options = model.microphoneOptionList();
    ASSERT_EQ(options.size(), 3);
    EXPECT_EQ(options.at(2).toMap().value("label").toString(), QStringLiteral("Headset"));
    // The returned device keeps the same index, now under its own name.
    EXPECT_EQ(model.microphoneIndex(), 2);
}

TEST(DictationTabModel, AKeyTheLayoutTypesWithIsMarkedAndItsTaskShowsNoKey)
{
    EnglishInterface english;
    TestAppSettings t;
    // fn is stored, which the key list does not offer here.
    t.defaults.setValue(QStringLiteral("holdKey"), QStringLiteral("fn"));
    t.make();
    FakeAudioHardware hardware;
    ManualClock clock;
    MicrophoneDevices microphones(hardware, clock);
    HotkeyLayout layout;
    DictationTabModel::Sources sources;
    sources.layout = &layout;
    DictationTabModel model(*t.settings, microphones, L10n::shared(), sources);

    // A stored fn shows the key that really dictates; Right Alt asks on a US layout.
    EXPECT_EQ(model.holdKeyIndex(), 0);
    EXPECT_EQ(model.holdKeyLabel(), QStringLiteral("Right Super"));
    EXPECT_EQ(model.askKeyIndex(), 1);

    // A German layout: Right Alt is AltGr.
    QSignalSpy keys(&model, &DictationTabModel::keysChanged);
    QSignalSpy options(&model, &DictationTabModel::keyOptionsChanged);
    // Reserving Right Alt changes both the keys and the list, with one signal each.
    layout.setReservedKeys({DictationHoldKey::rightOption});
    EXPECT_EQ(keys.count(), 1);
    EXPECT_EQ(options.count(), 1);
    const QVariantList list = model.keyOptionList();
    EXPECT_EQ(labels(list),
              QStringList({"Right Super", "Right Alt (AltGr on this keyboard)", "Right Ctrl",
                           "Right Shift", "None"}));
    // The reserved key stays listed with a note but is marked unavailable.
    EXPECT_FALSE(list.at(1).toMap().value(QStringLiteral("available")).toBool());
    EXPECT_TRUE(list.at(0).toMap().value(QStringLiteral("available")).toBool());
    EXPECT_EQ(model.askKeyIndex(), 4) << "the ask key shows as not set";
    EXPECT_EQ(model.holdKeyIndex(), 0);

    // The marked key cannot be picked for any task; another key can.
    model.chooseHoldKey(1);
    model.chooseTranslateKey(1);
    // Both picks of the reserved key were refused: the stored fn still reads as rightCommand, and
    // the translate key stays none.
    EXPECT_EQ(t->holdKey(), DictationHoldKey::rightCommand);
    EXPECT_EQ(t->translateKey(), DictationHoldKey::none);
    EXPECT_EQ(t.defaults.string(QStringLiteral("holdKey")), QStringLiteral("fn"));
    EXPECT_FALSE(t.defaults.contains(QStringLiteral("askKey")));
    // Right Shift, index 3, is free, so it is stored.
    model.chooseAskKey(3);
    EXPECT_EQ(t->askKey(), DictationHoldKey::rightShift);
    EXPECT_EQ(model.askKeyIndex(), 3);

    // Dictation left on Right Alt from a US layout has no key here: no usage hints.
    t->setHoldKey(DictationHoldKey::rightOption);
    // While the layout reserves Right Alt, the hold key shows as None and usage hints are off;
    // clearing the reservations brings it back at index 1.
    EXPECT_EQ(model.holdKeyIndex(), 4);
    EXPECT_FALSE(model.showUsageHints());
    layout.setReservedKeys({});
    EXPECT_EQ(model.holdKeyIndex(), 1);
    EXPECT_TRUE(model.showUsageHints());
    EXPECT_EQ(model.holdKeyLabel(), QStringLiteral("Right Alt"));
}

TEST(DictationTabModel, ALanguageIsOfferedOnlyWhereSomethingCanHearIt)
{
    EnglishInterface english;
    // A single on-device recognizer, for US English.
    const QList<SpeechLocale> installed {SpeechLocale(QStringLiteral("en_US"))};
    const QStringList all {"",      "de-DE", "en-GB", "en-US", "es-ES",
                           "fr-FR", "ja-JP", "ko-KR", "zh-CN"};
    struct Case
    {
        const char *name;
        DictationTabModel::Recognition recognition;
        QStringList available;
        // The label of German, which only the cloud hears.
        const char *german;
    };
    // On-device recognition alone offers System and the installed language. The cloud adds every
    // language only when it is both on and signed in, and German's label names what is missing.
    const QList<Case> cases = {
        {"on-device only",
         {installed, false, false, {}},
         {"", "en-US"},
         "Deutsch (no recognizer installed)"},
        {"signed in without cloud recognition",
         {installed, false, true, {}},
         {"", "en-US"},
         "Deutsch (no recognizer installed)"},
        {"cloud recognition signed out",
         {installed, true, false, {}},
         {"", "en-US"},
         "Deutsch (sign in for cloud recognition)"},
        {"cloud recognition signed in", {installed, true, true, {}}, all, "Deutsch"},
        {"no recogniser at all, cloud signed in", {{}, true, true, {}}, all, "Deutsch"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto options = DictationTabModel::localeOptions(L10n::shared(), c.recognition);
        QStringList available = availableValues(options);
        // Sorted so the comparison does not depend on list order.
        std::sort(available.begin(), available.end());
        EXPECT_EQ(available, c.available);
        EXPECT_EQ(optionOf(options, "de-DE").label, QString::fromUtf8(c.german));
    }

    // The tab follows the cloud switch, and an unavailable language cannot be picked.
    TestAppSettings t {true};
    FakeAudioHardware hardware;
    ManualClock clock;
    MicrophoneDevices microphones(hardware, clock);
    DictationTabModel::Sources sources;
    // The model takes its installed and preferred languages from these sources.
    sources.installedLocales = [&] {
        return installed;
    };
    sources.preferredLanguages = [] {
        return QStringList {QStringLiteral("en-US")};
    };
    DictationTabModel model(*t.settings, microphones, L10n::shared(), sources);
    // Positions come from a list built with the same inputs the model has: cloud off and signed
    // out.
    const QStringList listed = values(
        DictationTabModel::localeOptions(L10n::shared(), {installed, false, false, {"en-US"}}));
    // German is unavailable here, so picking it writes nothing.
    model.chooseLocale(int(listed.indexOf(QStringLiteral("de-DE"))));
    EXPECT_FALSE(t.defaults.contains(QStringLiteral("speechLocaleID")));
    model.chooseLocale(int(listed.indexOf(QStringLiteral("en-US"))));
    EXPECT_EQ(t->speechLocaleID(), std::optional<QString>(QStringLiteral("en-US")));
    QSignalSpy changed(&model, &DictationTabModel::localeOptionsChanged);
    // Turning on cloud recognition rebuilds the list once; still signed out, German now asks for
    // sign-in.
    t->setCloudSTT(true);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(labels(model.localeOptionList()).at(listed.indexOf(QStringLiteral("de-DE"))),
              QStringLiteral("Deutsch (sign in for cloud recognition)"));
}

// The user's own languages lead the recognition languages, the same locale before another region
// of its language; the rest follow by name as the interface language sorts them, so no language
// heads the list only by where it was first written down.
TEST(DictationTabModel, TheUsersLanguagesLeadTheRecognitionLanguagesAndTheRestGoByName)
{
    struct Case
    {
        const char *name;
        const char *interface;
        QStringList preferred;
        // The leading values after the system entry.
        QStringList leading;
    };
    const QList<Case> cases = {
        {"a German desktop",
         "de",
         {"de-DE", "en-US"},
         {"de-DE", "en-US", "en-GB", "es-ES", "fr-FR"}},
        {"German by language alone", "de", {"de"}, {"de-DE", "en-GB", "en-US", "es-ES", "fr-FR"}},
        {"a British desktop", "en", {"en-GB"}, {"en-GB", "en-US", "de-DE", "es-ES", "fr-FR"}},
        {"a Japanese desktop", "ja", {"ja-JP", "en-US"}, {"ja-JP", "en-US", "en-GB"}},
        {"a Korean desktop", "ko", {"ko-KR"}, {"ko-KR"}},
        {"no known language", "en", {}, {"de-DE", "en-GB", "en-US", "es-ES", "fr-FR"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        L10n::shared().apply(QString::fromLatin1(c.interface));
        const QStringList listed =
            values(DictationTabModel::localeOptions(L10n::shared(), {{}, true, true, c.preferred}));
        ASSERT_EQ(listed.size(), 9);
        EXPECT_EQ(listed.first(), QString());
        // Only as many entries as the case lists are compared, starting just after the system
        // entry.
        EXPECT_EQ(listed.mid(1, c.leading.size()), c.leading);
        // Sorted, the list still holds each of the nine values once: the ordering never drops or
        // repeats a language.
        QStringList sorted = listed;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted,
                  (QStringList {"", "de-DE", "en-GB", "en-US", "es-ES", "fr-FR", "ja-JP", "ko-KR",
                                "zh-CN"}));
    }
    // Restores English for later tests, since each case switched the interface language.
    L10n::shared().apply(QStringLiteral("en"));
}

} // namespace
} // namespace DictationTabModelTests
