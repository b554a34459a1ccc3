/*
 * Tests AppSettings over a UserDefaults store and fake services: what each getter reads from
 * stored values, how bad values are repaired in memory only, and what every setter writes and
 * signals. Most tests seed t.defaults, then call t.make() to build the settings over it;
 * TestAppSettings(true) builds them at once over empty defaults. The later tests build AppSettings
 * directly over a file-backed UserDefaults with t.services(), then flush and reread the file. This
 * checks that wrongly typed, oversized or unknown values survive a rewrite in their stored form.
 * The fakes record side effects: login item calls, the vocabulary handover, engine preparations
 * and usage queue clears.
 */
#include "Core/AppSettings.h"

#include "Base/Json.h"
#include "Fakes/TestAppSettings.h"
#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>

namespace AppSettingsTests {
namespace {

namespace {

// Collects the warnings written while it lives.
class WarningCapture
{
public:
    // Clears lines left by an earlier capture before installing, so each capture sees only the
    // warnings written during its own life; the handler it replaces is kept so the destructor can
    // put it back.
    WarningCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&WarningCapture::handle);
    }
    ~WarningCapture() { qInstallMessageHandler(m_previous); }

    // Returns a copy, so later warnings do not change a list already taken.
    static QStringList lines() { return s_lines; }

private:
    // Only QtWarningMsg lines are collected; other kinds are dropped. Nothing is passed on to the
    // previous handler, so a captured warning is not printed while the capture lives.
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type == QtWarningMsg) {
            s_lines.append(message);
        }
    }

    // Static because qInstallMessageHandler takes a plain function pointer with no object, so
    // handle can reach only static state; two captures alive at once would share this one list.
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// Decodes both texts as UTF-8 so non-ASCII phrases, such as the kana phrase in the vocabulary
// test, keep their characters.
Replacement replacement(const char *phrase, const char *expansion)
{
    Replacement r;
    r.phrase = QString::fromUtf8(phrase);
    r.expansion = QString::fromUtf8(expansion);
    return r;
}

// Builds the bytes stored under the legacy "replacements" key in these tests: a JSON array with
// one toJson object per replacement, serialized. An empty list gives an empty array.
QByteArray encode(const QList<Replacement> &replacements)
{
    Json::Object array = Json::Object::array();
    for (const Replacement &r : replacements) {
        array.push_back(r.toJson());
    }
    return Json::serialize(array);
}

} // namespace

// A first run over empty defaults: every getter gives its default, and construction writes exactly
// one key, launchAtLogin set to true, registering the login item once. The vocabulary is handed
// over once even with nothing stored, with empty terms and replacements. No locale is prepared and
// the usage queue is not cleared.
TEST(AppSettings, FreshDefaultsGiveTheDefaultsAndWriteOnlyLaunchAtLogin)
{
    TestAppSettings t(true);
    const AppSettings &s = *t.settings;

    EXPECT_FALSE(s.onboardingCompleted());
    EXPECT_TRUE(s.launchAtLogin());
    EXPECT_EQ(s.languageCode(), std::nullopt);
    EXPECT_EQ(s.speechLocaleID(), std::nullopt);
    EXPECT_EQ(s.microphoneUID(), std::nullopt);
    EXPECT_EQ(s.microphoneName(), std::nullopt);
    EXPECT_EQ(s.holdKey(), DictationHoldKey::rightCommand);
    EXPECT_EQ(s.askKey(), DictationHoldKey::rightOption);
    EXPECT_EQ(s.translateKey(), DictationHoldKey::none);
    EXPECT_EQ(s.translateTargetLang(), QStringLiteral("English"));
    EXPECT_TRUE(s.playSounds());
    EXPECT_TRUE(s.showVoiceBar());
    EXPECT_EQ(s.voiceBarStyle(), VoiceBarStyle::notch);
    EXPECT_EQ(AppSettings::maxSessionSeconds, 540.0);
    EXPECT_EQ(s.insertionMethod(), InsertionMethod::paste);
    EXPECT_TRUE(s.restoreClipboard());
    EXPECT_EQ(s.restoreClipboardDelayMs(), 800);
    EXPECT_FALSE(s.cloudSTT());
    EXPECT_EQ(s.cleanupMode(), CleanupMode::cloud);
    EXPECT_EQ(s.cleanupIntensity(), 2);
    EXPECT_EQ(s.customInstructions(), QString());
    EXPECT_FALSE(s.useFocusContext());
    EXPECT_TRUE(s.cloudLearning());
    EXPECT_EQ(s.historyRetentionDays(), 30);
    EXPECT_TRUE(s.historyEnabled());
    EXPECT_TRUE(s.crashReportingEnabled());
    EXPECT_TRUE(s.improveDataSharing());

    // keys() holding only launchAtLogin shows the other defaults come from the getters, not from
    // values written into the store.
    EXPECT_EQ(t.defaults.keys(), QStringList {QStringLiteral("launchAtLogin")});
    EXPECT_EQ(t.defaults.boolValue(QStringLiteral("launchAtLogin")), true);
    EXPECT_EQ(t.loginItem.calls, QStringList {QStringLiteral("register")});
    ASSERT_EQ(t.vocabulary.calls.size(), 1);
    EXPECT_TRUE(t.vocabulary.calls[0].terms.isEmpty());
    EXPECT_TRUE(t.vocabulary.calls[0].replacements.isEmpty());
    EXPECT_TRUE(t.enginePreparer.calls.isEmpty());
    EXPECT_EQ(t.usageQueue.clearCount, 0);
}

TEST(AppSettings, StoredLaunchAtLoginSkipsTheFirstRunStep)
{
    // A stored false, a stored true and a stored text all skip the first-run step: no register
    // call is made and the stored value stays as it was, even the text "no" that reads as true.
    for (const QVariant &stored :
         {QVariant(false), QVariant(true), QVariant(QStringLiteral("no"))}) {
        TestAppSettings t;
        t.defaults.setValue(QStringLiteral("launchAtLogin"), stored);
        t.make();
        // Anything but a stored boolean reads as true, yet counts as stored.
        EXPECT_EQ(t->launchAtLogin(), stored.typeId() == QMetaType::Bool ? stored.toBool() : true);
        EXPECT_TRUE(t.loginItem.calls.isEmpty()) << stored.toString().toStdString();
        EXPECT_EQ(t.defaults.object(QStringLiteral("launchAtLogin")), stored);
    }
}

// With an empty bundle identifier the first run still writes launchAtLogin as true, but neither
// construction nor either later assignment calls register or unregister.
TEST(AppSettings, WithoutABundleIdentifierTheLoginItemIsNeverTouched)
{
    TestAppSettings t;
    t.bundleIdentifier.clear();
    t.make();
    EXPECT_EQ(t.defaults.boolValue(QStringLiteral("launchAtLogin")), true);
    t->setLaunchAtLogin(false);
    t->setLaunchAtLogin(true);
    EXPECT_TRUE(t.loginItem.calls.isEmpty());
}

// Each case stores one value, builds the settings and reads it through its getter; the expected
// column is what the getter gives. A value that is out of range, of the wrong type or an unknown
// name gives the default. For example cleanupIntensity accepts integers 1 to 3, and 3.0 reads as
// 3. But 0, 4, -1, 2.5, true and the text "3" all give 2.
TEST(AppSettings, StoredValuesAreReadAndRepairedInMemoryOnly)
{
    struct Case
    {
        const char *key;
        QVariant stored;
        std::function<QVariant(const AppSettings &)> read;
        QVariant expected;
    };
    const auto cleanup = [](const AppSettings &s) {
        return QVariant::fromValue(s.cleanupMode());
    };
    const auto intensity = [](const AppSettings &s) {
        return QVariant(s.cleanupIntensity());
    };
    const auto hold = [](const AppSettings &s) {
        return QVariant::fromValue(s.holdKey());
    };
    const auto ask = [](const AppSettings &s) {
        return QVariant::fromValue(s.askKey());
    };
    const auto translate = [](const AppSettings &s) {
        return QVariant::fromValue(s.translateKey());
    };
    const auto style = [](const AppSettings &s) {
        return QVariant::fromValue(s.voiceBarStyle());
    };
    const auto method = [](const AppSettings &s) {
        return QVariant::fromValue(s.insertionMethod());
    };
    const auto retention = [](const AppSettings &s) {
        return QVariant(s.historyRetentionDays());
    };
    const auto delay = [](const AppSettings &s) {
        return QVariant(s.restoreClipboardDelayMs());
    };
    const auto onboarding = [](const AppSettings &s) {
        return QVariant(s.onboardingCompleted());
    };
    const auto sounds = [](const AppSettings &s) {
        return QVariant(s.playSounds());
    };
    const auto stt = [](const AppSettings &s) {
        return QVariant(s.cloudSTT());
    };
    const auto target = [](const AppSettings &s) {
        return QVariant(s.translateTargetLang());
    };
    const auto language = [](const AppSettings &s) {
        return QVariant(s.languageCodeText());
    };
    const QVariant cloud = QVariant::fromValue(CleanupMode::cloud);

    // Getters differ in how strict they are. cleanupMode has only "cloudRewrite" as a name other
    // than the default, and even "Cloud" falls back to cloud. Names are compared with case:
    // "Classic" gives notch. historyRetentionDays takes any integer, -7 included, but not the text
    // "7". The booleans playSounds and cloudSTT accept only a stored boolean. onboardingCompleted
    // also reads texts such as "YES" or " +01" and nonzero numbers as true.
    const QList<Case> cases = {
        {"cleanupMode", QStringLiteral("nonsense"), cleanup, cloud},
        {"cleanupMode", QStringLiteral("Cloud"), cleanup, cloud},
        {"cleanupMode", QStringLiteral("rules"), cleanup, cloud},
        {"cleanupMode", QStringLiteral("off"), cleanup, cloud},
        {"cleanupMode", QStringLiteral("localModel"), cleanup, cloud},
        {"cleanupMode", QStringLiteral("appleLLM"), cleanup, cloud},
        {"cleanupMode", QStringLiteral("rewrite"), cleanup, cloud},
        {"cleanupMode", 3, cleanup, cloud},
        {"cleanupMode", QStringLiteral("cloudRewrite"), cleanup,
         QVariant::fromValue(CleanupMode::cloudRewrite)},
        {"cleanupIntensity", 0, intensity, 2},
        {"cleanupIntensity", 4, intensity, 2},
        {"cleanupIntensity", -1, intensity, 2},
        {"cleanupIntensity", QStringLiteral("3"), intensity, 2},
        {"cleanupIntensity", 2.5, intensity, 2},
        {"cleanupIntensity", true, intensity, 2},
        {"cleanupIntensity", 1, intensity, 1},
        {"cleanupIntensity", 3, intensity, 3},
        {"cleanupIntensity", 3.0, intensity, 3},
        {"holdKey", QStringLiteral("capsLock"), hold,
         QVariant::fromValue(DictationHoldKey::rightCommand)},
        // X11 never sees fn: each task reads its default key, and "fn" stays stored.
        {"holdKey", QStringLiteral("fn"), hold,
         QVariant::fromValue(DictationHoldKey::rightCommand)},
        {"askKey", QStringLiteral("fn"), ask, QVariant::fromValue(DictationHoldKey::rightOption)},
        {"translateKey", QStringLiteral("fn"), translate,
         QVariant::fromValue(DictationHoldKey::none)},
        {"askKey", QStringLiteral("RightShift"), ask,
         QVariant::fromValue(DictationHoldKey::rightOption)},
        {"askKey", QStringLiteral("none"), ask, QVariant::fromValue(DictationHoldKey::none)},
        {"translateKey", QStringLiteral("x"), translate,
         QVariant::fromValue(DictationHoldKey::none)},
        {"translateKey", QStringLiteral("rightShift"), translate,
         QVariant::fromValue(DictationHoldKey::rightShift)},
        {"voiceBarStyle", QStringLiteral("classic"), style,
         QVariant::fromValue(VoiceBarStyle::classic)},
        {"voiceBarStyle", QStringLiteral("notch"), style,
         QVariant::fromValue(VoiceBarStyle::notch)},
        {"voiceBarStyle", QStringLiteral("Classic"), style,
         QVariant::fromValue(VoiceBarStyle::notch)},
        {"insertionMethod", QStringLiteral("type"), method,
         QVariant::fromValue(InsertionMethod::type)},
        {"insertionMethod", QStringLiteral("typing"), method,
         QVariant::fromValue(InsertionMethod::paste)},
        {"historyRetentionDays", 0, retention, 0},
        {"historyRetentionDays", -7, retention, -7},
        {"historyRetentionDays", QStringLiteral("7"), retention, 30},
        {"restoreClipboardDelayMs", 0, delay, 0},
        {"restoreClipboardDelayMs", 100000, delay, 100000},
        {"restoreClipboardDelayMs", 0.5, delay, 800},
        // Only onboardingCompleted reads booleans leniently.
        {"onboardingCompleted", QStringLiteral("YES"), onboarding, true},
        {"onboardingCompleted", QStringLiteral("true"), onboarding, true},
        {"onboardingCompleted", QStringLiteral(" +01"), onboarding, true},
        {"onboardingCompleted", 1, onboarding, true},
        {"onboardingCompleted", 0.5, onboarding, true},
        {"onboardingCompleted", QStringLiteral("no"), onboarding, false},
        {"onboardingCompleted", QStringLiteral("0"), onboarding, false},
        {"onboardingCompleted", 0, onboarding, false},
        {"onboardingCompleted", QStringList {QStringLiteral("true")}, onboarding, false},
        {"playSounds", false, sounds, false},
        {"playSounds", 0, sounds, true},
        {"playSounds", QStringLiteral("NO"), sounds, true},
        {"cloudSTT", true, stt, true},
        {"cloudSTT", 1, stt, false},
        {"cloudSTT", QStringLiteral("YES"), stt, false},
        {"translateTargetLang", QStringLiteral("日本語"), target, QStringLiteral("日本語")},
        {"translateTargetLang", 5, target, QStringLiteral("English")},
        {"languageCode", QStringLiteral("ja"), language, QStringLiteral("ja")},
        {"languageCode", false, language, QString()},
    };
    // A fresh TestAppSettings per case, so no stored value or repair carries over from the case
    // before.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored.toString().toStdString());
        TestAppSettings t;
        const QString key = QString::fromLatin1(c.key);
        t.defaults.setValue(key, c.stored);
        t.make();
        EXPECT_EQ(c.read(*t.settings), c.expected);
        // The repaired value stays in memory; the stored one is left as it was.
        EXPECT_EQ(t.defaults.object(key), c.stored);
    }
}

// Every setter writes its key and signals, even when the value equals the default already read.
// The stored column shows the stored forms: enumerations as their names, and integers as qint64.
// An empty QString is stored as "", while nullopt removes the key, giving an invalid QVariant.
TEST(AppSettings, EveryAssignmentWritesItsKeyAlsoForAnEqualValue)
{
    struct Case
    {
        const char *key;
        std::function<void(AppSettings &)> assign;
        QVariant stored;
    };
    const QList<Case> cases = {
        {"onboardingCompleted", [](AppSettings &s) { s.setOnboardingCompleted(false); }, false},
        {"launchAtLogin", [](AppSettings &s) { s.setLaunchAtLogin(true); }, true},
        {"languageCode", [](AppSettings &s) { s.setLanguageCode(QStringLiteral("ja")); },
         QStringLiteral("ja")},
        {"speechLocaleID", [](AppSettings &s) { s.setSpeechLocaleID(std::nullopt); }, QVariant()},
        {"holdKey", [](AppSettings &s) { s.setHoldKey(DictationHoldKey::rightCommand); },
         QStringLiteral("rightCommand")},
        {"askKey", [](AppSettings &s) { s.setAskKey(DictationHoldKey::rightOption); },
         QStringLiteral("rightOption")},
        {"translateKey", [](AppSettings &s) { s.setTranslateKey(DictationHoldKey::none); },
         QStringLiteral("none")},
        {"translateTargetLang",
         [](AppSettings &s) { s.setTranslateTargetLang(QStringLiteral("English")); },
         QStringLiteral("English")},
        {"playSounds", [](AppSettings &s) { s.setPlaySounds(true); }, true},
        {"showVoiceBar", [](AppSettings &s) { s.setShowVoiceBar(true); }, true},
        {"voiceBarStyle", [](AppSettings &s) { s.setVoiceBarStyle(VoiceBarStyle::notch); },
         QStringLiteral("notch")},
        {"insertionMethod", [](AppSettings &s) { s.setInsertionMethod(InsertionMethod::paste); },
         QStringLiteral("paste")},
        {"restoreClipboard", [](AppSettings &s) { s.setRestoreClipboard(true); }, true},
        {"restoreClipboardDelayMs", [](AppSettings &s) { s.setRestoreClipboardDelayMs(800); },
         QVariant::fromValue<qint64>(800)},
        {"cloudSTT", [](AppSettings &s) { s.setCloudSTT(false); }, false},
        {"cleanupMode", [](AppSettings &s) { s.setCleanupMode(CleanupMode::cloud); },
         QStringLiteral("cloud")},
        {"cleanupIntensity", [](AppSettings &s) { s.setCleanupIntensity(2); },
         QVariant::fromValue<qint64>(2)},
        {"customInstructions", [](AppSettings &s) { s.setCustomInstructions(QString()); },
         QStringLiteral("")},
        {"useFocusContext", [](AppSettings &s) { s.setUseFocusContext(false); }, false},
        {"cloudLearning", [](AppSettings &s) { s.setCloudLearning(true); }, true},
        {"historyRetentionDays", [](AppSettings &s) { s.setHistoryRetentionDays(30); },
         QVariant::fromValue<qint64>(30)},
        {"historyEnabled", [](AppSettings &s) { s.setHistoryEnabled(true); }, true},
        {"crashReportingEnabled", [](AppSettings &s) { s.setCrashReportingEnabled(true); }, true},
        {"improveDataSharing", [](AppSettings &s) { s.setImproveDataSharing(true); }, true},
    };
    // One instance serves every case; the spies are made anew inside the loop, so each count
    // covers only that case's assignment.
    TestAppSettings t(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const QString key = QString::fromLatin1(c.key);
        // The property's own signal, found by the key: each property is named like its key.
        const QMetaProperty property =
            t->metaObject()->property(t->metaObject()->indexOfProperty(c.key));
        // Fails here if a key has no property of that name: indexOfProperty then gives -1, and
        // property(-1) is an invalid property with no notify signal to spy on.
        ASSERT_TRUE(property.hasNotifySignal());
        QSignalSpy written(&t.defaults, &UserDefaults::changed);
        QSignalSpy willChange(t.settings.get(), &AppSettings::willChange);
        QSignalSpy changed(t.settings.get(), property.notifySignal());

        c.assign(*t.settings);

        // Exactly one changed signal from the store, whose first argument is the key, so a setter
        // writes its own key once and touches no other.
        EXPECT_EQ(written.size(), 1);
        EXPECT_EQ(written.value(0).value(0).toString(), key);
        EXPECT_EQ(t.defaults.object(key), c.stored);
        EXPECT_EQ(willChange.size(), 1);
        EXPECT_EQ(changed.size(), 1);
    }
    // The two microphone keys change only through setMicrophone.
    EXPECT_EQ(
        t->metaObject()->property(t->metaObject()->indexOfProperty("microphoneUID")).isWritable(),
        false);
}

// willChange is emitted while the getter still gives the old key, rightCommand, and holdKeyChanged
// is emitted afterwards, carrying the new key as its argument.
TEST(AppSettings, WillChangeComesBeforeTheChangeAndTheSignalCarriesTheNewValue)
{
    TestAppSettings t(true);
    QList<DictationHoldKey> seenAtWillChange;
    QList<DictationHoldKey> delivered;
    QObject::connect(t.settings.get(), &AppSettings::willChange,
                     [&] { seenAtWillChange.append(t->holdKey()); });
    QObject::connect(t.settings.get(), &AppSettings::holdKeyChanged,
                     [&](DictationHoldKey key) { delivered.append(key); });

    t->setHoldKey(DictationHoldKey::rightShift);

    EXPECT_EQ(seenAtWillChange, QList<DictationHoldKey> {DictationHoldKey::rightCommand});
    EXPECT_EQ(delivered, QList<DictationHoldKey> {DictationHoldKey::rightShift});
    EXPECT_EQ(t.defaults.string(QStringLiteral("holdKey")), QStringLiteral("rightShift"));
}

// A repaired value becomes stored only when assigned back: the stored "rules" reads as cloud and 9
// reads as 2, and assigning what the getters give replaces both stored values.
TEST(AppSettings, AssignedRepairedValuesReplaceTheStoredOnes)
{
    TestAppSettings t;
    t.defaults.setValue(QStringLiteral("cleanupMode"), QStringLiteral("rules"));
    t.defaults.setValue(QStringLiteral("cleanupIntensity"), 9);
    t.make();
    t->setCleanupMode(t->cleanupMode());
    t->setCleanupIntensity(t->cleanupIntensity());
    EXPECT_EQ(t.defaults.string(QStringLiteral("cleanupMode")), QStringLiteral("cloud"));
    EXPECT_EQ(t.defaults.integer(QStringLiteral("cleanupIntensity")), 2);
}

// The construction's register call is cleared first. Then each assignment calls the login item
// once with the value assigned, so assigning false twice gives two unregister calls.
TEST(AppSettings, LaunchAtLoginAppliesTheLoginItemAtEveryAssignment)
{
    TestAppSettings t(true);
    t.loginItem.calls.clear();
    t->setLaunchAtLogin(true);
    t->setLaunchAtLogin(false);
    t->setLaunchAtLogin(false);
    EXPECT_EQ(t.loginItem.calls,
              (QStringList {QStringLiteral("register"), QStringLiteral("unregister"),
                            QStringLiteral("unregister")}));
}

// The fake login item fails every call. The register at construction and the unregister at the
// assignment each log the same warning, and the setting is still written as false and read back as
// false.
TEST(AppSettings, AFailingLoginItemIsLoggedAndTheSettingKept)
{
    WarningCapture warnings;
    TestAppSettings t;
    t.loginItem.failure = QStringLiteral("permission denied");
    t.make();
    t->setLaunchAtLogin(false);

    EXPECT_FALSE(t->launchAtLogin());
    EXPECT_EQ(t.defaults.boolValue(QStringLiteral("launchAtLogin")), false);
    EXPECT_EQ(t.loginItem.calls,
              (QStringList {QStringLiteral("register"), QStringLiteral("unregister")}));
    EXPECT_EQ(
        warnings.lines(),
        QStringList(
            2, QStringLiteral("Sonorvelle: launch-at-login update failed: permission denied")));
}

// Assigning true never clears the queue; each assignment of false clears it, including the
// repeated one, giving a count of 2.
TEST(AppSettings, SharingSwitchedOffClearsTheQueueEveryTime)
{
    TestAppSettings t(true);
    t->setImproveDataSharing(true);
    EXPECT_EQ(t.usageQueue.clearCount, 0);
    t->setImproveDataSharing(false);
    t->setImproveDataSharing(false);
    EXPECT_EQ(t.usageQueue.clearCount, 2);
    EXPECT_EQ(t.defaults.boolValue(QStringLiteral("improveDataSharing")), false);
}

// The engine preparer is called only when the assigned locale differs from the current one. The
// stored en-US assigned again prepares nothing, and the second de-DE and second nullopt are
// skipped too. This gives three calls: de-DE, nullopt and fr-FR. A failing preparation still
// leaves fr-FR stored.
TEST(AppSettings, AChangedLocalePreparesOnceAnUnchangedOneNever)
{
    TestAppSettings t;
    t.defaults.setValue(QStringLiteral("speechLocaleID"), QStringLiteral("en-US"));
    t.make();

    t->setSpeechLocaleID(QStringLiteral("en-US"));
    EXPECT_TRUE(t.enginePreparer.calls.isEmpty());

    t->setSpeechLocaleID(QStringLiteral("de-DE"));
    t->setSpeechLocaleID(QStringLiteral("de-DE"));
    t->setSpeechLocaleID(std::nullopt);
    t->setSpeechLocaleID(std::nullopt);
    // A failing preparation goes unnoticed.
    t.enginePreparer.fail = true;
    t->setSpeechLocaleID(QStringLiteral("fr-FR"));

    EXPECT_EQ(t.enginePreparer.calls,
              (QList<std::optional<QString>> {QStringLiteral("de-DE"), std::nullopt,
                                              QStringLiteral("fr-FR")}));
    EXPECT_EQ(t.defaults.string(QStringLiteral("speechLocaleID")), QStringLiteral("fr-FR"));
    // Every assignment still wrote.
    t->setSpeechLocaleID(std::nullopt);
    // Assigning nullopt removes the key rather than storing an empty value.
    EXPECT_FALSE(t.defaults.contains(QStringLiteral("speechLocaleID")));
}

// Starting from a stored old UID and name, each case calls setMicrophone once. A UID with no name
// keeps the stored name. No UID clears both keys, whatever name is given. microphoneUIDChanged is
// emitted once in every case.
TEST(AppSettings, SetMicrophone)
{
    struct Case
    {
        const char *name;
        std::optional<QString> uid;
        std::optional<QString> deviceName;
        std::optional<QString> expectedUID;
        std::optional<QString> expectedName;
    };
    const QString oldUID = QStringLiteral("alsa_input.usb-old");
    const QString oldName = QStringLiteral("Old Mic");
    const QList<Case> cases = {
        {"both present", QStringLiteral("alsa_input.usb"), QStringLiteral("USB Mic"),
         QStringLiteral("alsa_input.usb"), QStringLiteral("USB Mic")},
        {"uid without name keeps the stored name", QStringLiteral("alsa_input.usb"), std::nullopt,
         QStringLiteral("alsa_input.usb"), oldName},
        {"no uid clears the name too", std::nullopt, QStringLiteral("USB Mic"), std::nullopt,
         std::nullopt},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestAppSettings t;
        t.defaults.setValue(QStringLiteral("microphoneUID"), oldUID);
        t.defaults.setValue(QStringLiteral("microphoneName"), oldName);
        t.make();
        QSignalSpy uidChanged(t.settings.get(), &AppSettings::microphoneUIDChanged);

        t->setMicrophone(c.uid, c.deviceName);

        EXPECT_EQ(t->microphoneUID(), c.expectedUID);
        EXPECT_EQ(t->microphoneName(), c.expectedName);
        EXPECT_EQ(t.defaults.string(QStringLiteral("microphoneUID")), c.expectedUID);
        EXPECT_EQ(t.defaults.string(QStringLiteral("microphoneName")), c.expectedName);
        EXPECT_EQ(uidChanged.size(), 1);
    }
}

// The two legacy keys are decoded separately and handed to the vocabulary once at construction;
// both stored values stay untouched. Terms must be a string list and replacements must be bytes
// holding a JSON array. One undecodable entry, such as a phrase that is a number, drops every
// replacement. The same JSON stored as text instead of bytes is not decoded. Terms of the wrong
// type still let the replacements through.
TEST(AppSettings, LegacyVocabularyIsHandedOverAndLeftInPlace)
{
    const QStringList terms {QStringLiteral("Sonorvelle"), QStringLiteral("QCoro")};
    const QList<Replacement> replacements {replacement("brb", "be right back"),
                                           replacement("ゆーえすびー", "USB")};
    struct Case
    {
        const char *name;
        QVariant storedTerms;
        QVariant storedReplacements;
        QStringList expectedTerms;
        QList<Replacement> expectedReplacements;
    };
    const QList<Case> cases = {
        {"both", terms, encode(replacements), terms, replacements},
        {"undecodable data", terms, QByteArray("[{\"phrase\": 1}]"), terms, {}},
        {"not JSON", QVariant(), QByteArray("\xff\xfe"), {}, {}},
        {"an object, not an array", QVariant(), QByteArray("{}"), {}, {}},
        {"replacements stored as text",
         QVariant(),
         QString::fromUtf8(encode(replacements)),
         {},
         {}},
        {"terms of the wrong type",
         QStringLiteral("Sonorvelle"),
         encode(replacements),
         {},
         replacements},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestAppSettings t;
        // Storing an invalid QVariant leaves the key absent, which is how the cases without stored
        // terms are set up.
        t.defaults.setValue(QStringLiteral("dictionaryTerms"), c.storedTerms);
        t.defaults.setValue(QStringLiteral("replacements"), c.storedReplacements);
        t.make();
        ASSERT_EQ(t.vocabulary.calls.size(), 1);
        EXPECT_EQ(t.vocabulary.calls[0].terms, c.expectedTerms);
        EXPECT_EQ(t.vocabulary.calls[0].replacements, c.expectedReplacements);
        EXPECT_EQ(t.defaults.object(QStringLiteral("dictionaryTerms")), c.storedTerms);
        EXPECT_EQ(t.defaults.object(QStringLiteral("replacements")), c.storedReplacements);
    }
}

// Wrongly typed stored values read as their defaults, while well-typed neighbours such as askKey
// and historyRetentionDays read as stored. After one assignment and a flush, every key comes back,
// including unknown ones. Bad values keep their stored types: the holdKey dictionary, the integer
// under customInstructions and the list under languageCode.
TEST(AppSettings, AWronglyTypedDefaultsFileLoadsDefaultsForTheBadValuesAndLosesNothingElse)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    const QByteArray file = R"({
        "launchAtLogin": false,
        "holdKey": {"nested": true},
        "askKey": "rightShift",
        "playSounds": "sometimes",
        "showVoiceBar": false,
        "restoreClipboardDelayMs": [1, 2],
        "historyRetentionDays": 14,
        "cleanupIntensity": "high",
        "customInstructions": 42,
        "languageCode": ["ja"],
        "translateTargetLang": "German",
        "testerModeEnabled": true,
        "crashInstallID": "0F8FAD5B-D9CB-469F-A165-70867728950E"
    })";
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file);
    }
    UserDefaults defaults(path);
    const QStringList storedKeys = defaults.keys();
    TestAppSettings t;
    // Only the fake services are taken from t, so the settings below work over the file-backed
    // defaults rather than over t.defaults.
    auto services = t.services();
    {
        AppSettings s(defaults, services);
        EXPECT_FALSE(s.launchAtLogin());
        EXPECT_EQ(s.holdKey(), DictationHoldKey::rightCommand);
        EXPECT_EQ(s.askKey(), DictationHoldKey::rightShift);
        EXPECT_TRUE(s.playSounds());
        EXPECT_FALSE(s.showVoiceBar());
        EXPECT_EQ(s.restoreClipboardDelayMs(), 800);
        EXPECT_EQ(s.historyRetentionDays(), 14);
        EXPECT_EQ(s.cleanupIntensity(), 2);
        EXPECT_EQ(s.customInstructions(), QString());
        EXPECT_EQ(s.languageCode(), std::nullopt);
        EXPECT_EQ(s.translateTargetLang(), QStringLiteral("German"));
        s.setPlaySounds(false);
    }

    defaults.flush();
    UserDefaults reread(path);
    // The same keys in the same order as before the settings existed: nothing was added by
    // construction, since launchAtLogin was already stored, and nothing was dropped.
    EXPECT_EQ(reread.keys(), storedKeys);
    EXPECT_EQ(reread.boolValue(QStringLiteral("playSounds")), false);
    EXPECT_EQ(reread.boolValue(QStringLiteral("testerModeEnabled")), true);
    EXPECT_EQ(reread.string(QStringLiteral("crashInstallID")),
              QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    EXPECT_EQ(reread.dictionary(QStringLiteral("holdKey")),
              (QVariantMap {{QStringLiteral("nested"), true}}));
    EXPECT_EQ(reread.integer(QStringLiteral("customInstructions")), 42);
    EXPECT_EQ(reread.stringArray(QStringLiteral("languageCode")),
              QStringList {QStringLiteral("ja")});
    // A stored launchAtLogin of false counts as stored, so the first-run register never happens.
    EXPECT_TRUE(t.loginItem.calls.isEmpty());
}

// A number too large for an integer setting is out of its range, not the negative number it wraps
// to ("keep forever", a delay of -1): the setting keeps its default, and the file its text.
TEST(AppSettings, AnIntegerTooLargeForASettingLoadsItsDefaultAndStaysInTheFile)
{
    // Each number here is beyond what a qint64 holds, so the store gives no integer and the two
    // integer settings read as their defaults, 800 and 30. The assignment forces a rewrite, after
    // which all four texts must still be in the file exactly as written. That includes the two
    // keys AppSettings does not read.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    const QByteArray file = R"({"restoreClipboardDelayMs":18446744073709551615,)"
                            R"("historyRetentionDays":9223372036854775808,)"
                            R"("cloudSyncBaseVersion":18446744073709551615,)"
                            R"("asDouble":1.8446744073709552e19})";
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file);
    }
    UserDefaults defaults(path);
    TestAppSettings t;
    auto services = t.services();
    {
        AppSettings s(defaults, services);
        EXPECT_EQ(s.restoreClipboardDelayMs(), 800);
        EXPECT_EQ(s.historyRetentionDays(), 30);
        s.setPlaySounds(false);
    }
    defaults.flush();
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray written = in.readAll();
    // Checked as raw byte fragments of the rewritten file, since rereading through UserDefaults
    // would show only the parsed values, not the text kept.
    for (const char *kept : {R"("restoreClipboardDelayMs":18446744073709551615)",
                             R"("historyRetentionDays":9223372036854775808)",
                             R"("cloudSyncBaseVersion":18446744073709551615)",
                             R"("asDouble":1.8446744073709552e19)"}) {
        EXPECT_TRUE(written.contains(kept)) << kept << " in " << written.toStdString();
    }
}

// Truncated JSON, an array instead of an object, and bytes that are not UTF-8 each leave the store
// empty, so the settings give their defaults. The same path is reused, and Truncate lets each
// content fully replace the one before.
TEST(AppSettings, AnUnreadableDefaultsFileLoadsTheDefaults)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    for (const QByteArray &content :
         {QByteArray("{\"holdKey\": \"fn\", "), QByteArray("[1, 2]"), QByteArray("\x00\xff", 2)}) {
        SCOPED_TRACE(content.toStdString());
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
        out.close();
        UserDefaults defaults(path);
        TestAppSettings t;
        AppSettings s(defaults, t.services());
        EXPECT_EQ(s.holdKey(), DictationHoldKey::rightCommand);
        EXPECT_TRUE(s.launchAtLogin());
        EXPECT_EQ(s.cleanupMode(), CleanupMode::cloud);
    }
}

// Through the QML property interface, an empty string assigned to languageCode reads as nullopt
// and removes the stored key, while a non-empty one reads back as text. An enumeration wrapped in
// a QVariant sets holdKey, and the constant maxSessionSeconds is readable as a property.
TEST(AppSettings, QmlFormsOfTheOptionalTexts)
{
    TestAppSettings t(true);
    EXPECT_TRUE(t->setProperty("languageCode", QStringLiteral("de")));
    EXPECT_EQ(t->languageCode(), QStringLiteral("de"));
    EXPECT_EQ(t->property("languageCode").toString(), QStringLiteral("de"));
    EXPECT_TRUE(t->setProperty("languageCode", QString()));
    EXPECT_EQ(t->languageCode(), std::nullopt);
    EXPECT_FALSE(t.defaults.contains(QStringLiteral("languageCode")));

    EXPECT_TRUE(t->setProperty("holdKey", QVariant::fromValue(DictationHoldKey::rightControl)));
    EXPECT_EQ(t->holdKey(), DictationHoldKey::rightControl);
    EXPECT_EQ(t->property("maxSessionSeconds").toDouble(), 540.0);
}

TEST(AppSettings, SharedInstanceCanBeReplacedByATest)
{
    TestAppSettings t(true);
    // The override is undone before the test ends, since the settings it points to belong to t and
    // are destroyed with it.
    AppSettings::overrideSharedForTesting(t.settings.get());
    EXPECT_EQ(&AppSettings::shared(), t.settings.get());
    AppSettings::overrideSharedForTesting(nullptr);
}

// The keys every part of the application keeps in the defaults are its own from launch on, also
// those read only later (a sync base when sync first runs): when a change leaves the file no
// room, a key no version uses gives way, never one of them.
TEST(AppSettings, KeysOtherPartsReadLaterAreKeptWhenTheFileRunsOutOfRoom)
{
    // The file starts under maxFileBytes, as the ASSERT_LT checks, holding a 5,000,000-byte
    // cloudSyncLastBlob and a 3,350,000-byte unknown "stray". Adding 100,000 characters of custom
    // instructions leaves it no room. The rewrite drops stray, while cloudSyncLastBlob, one of the
    // application's keys although AppSettings does not read it here, stays whole.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    const QByteArray syncBase(5'000'000, 'b');
    const QByteArray stray(3'350'000, 's');
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(R"({"launchAtLogin":true,"cloudSyncLastBlob":")" + syncBase + R"(","stray":")"
                  + stray + "\"}");
        // size() before closing counts the bytes written so far, which is the whole file, so the
        // ASSERT_LT guards the setup itself.
        ASSERT_LT(out.size(), UserDefaults::maxFileBytes);
    }
    UserDefaults defaults(path);
    TestAppSettings t;
    {
        AppSettings s(defaults, t.services());
        s.setCustomInstructions(QString(100'000, u'i'));
    }
    defaults.flush();

    UserDefaults reread(path);
    // Compared as a whole, not printed: a failure would print megabytes.
    EXPECT_TRUE(reread.string(QStringLiteral("cloudSyncLastBlob")) == QString::fromLatin1(syncBase));
    // Only the length is compared, which is enough to show the new value was written whole without
    // printing it on failure.
    EXPECT_EQ(reread.string(QStringLiteral("customInstructions"))->size(), 100'000);
    EXPECT_FALSE(reread.contains(QStringLiteral("stray")));
}

} // namespace
} // namespace AppSettingsTests
