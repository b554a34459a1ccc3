/*
 * Loads every user setting from a UserDefaults store into typed fields once, at construction,
 * repairing bad values in memory only, and writes a setting back each time its setter runs. Each
 * setter goes through assign(), which emits willChange(), updates the field, writes it with the
 * store() overload for its type, and then emits that setting's own signal. Some setters do more:
 * launchAtLogin drives the login item, a changed speech locale starts a detached engine warm-up,
 * and turning data sharing off clears the usage queue. shared() builds one process-wide instance
 * from the services given to configureShared(), and a test can put its own object in its place.
 */
#include "Core/AppSettings.h"

#include "Base/Json.h"
#include "Base/UserDefaults.h"
#include "Core/CloudSync.h"
#include "Core/Keychain.h"
#include "Core/SharedVocabulary.h"
#include "Core/SpeechEnginePreparer.h"
#include "Core/UsageEventQueue.h"
#include "Core/VocabularyMigrator.h"
#include "Platform/LoginItem.h"

#include <QtDebug>

#include <exception>
#include <memory>
#include <vector>

namespace {

// Each key is both the defaults key and the setting's name; a key added here must also be added to
// the list in defaultsKeys(), so that the constructor registers it with the defaults.
const QString kOnboardingCompleted = QStringLiteral("onboardingCompleted");
const QString kLaunchAtLogin = QStringLiteral("launchAtLogin");
const QString kLanguageCode = QStringLiteral("languageCode");
const QString kSpeechLocaleID = QStringLiteral("speechLocaleID");
const QString kMicrophoneUID = QStringLiteral("microphoneUID");
const QString kMicrophoneName = QStringLiteral("microphoneName");
const QString kHoldKey = QStringLiteral("holdKey");
const QString kAskKey = QStringLiteral("askKey");
const QString kTranslateKey = QStringLiteral("translateKey");
const QString kTranslateTargetLang = QStringLiteral("translateTargetLang");
const QString kPlaySounds = QStringLiteral("playSounds");
const QString kShowVoiceBar = QStringLiteral("showVoiceBar");
const QString kVoiceBarStyle = QStringLiteral("voiceBarStyle");
const QString kInsertionMethod = QStringLiteral("insertionMethod");
const QString kRestoreClipboard = QStringLiteral("restoreClipboard");
const QString kRestoreClipboardDelayMs = QStringLiteral("restoreClipboardDelayMs");
const QString kCloudSTT = QStringLiteral("cloudSTT");
const QString kCleanupMode = QStringLiteral("cleanupMode");
const QString kCleanupIntensity = QStringLiteral("cleanupIntensity");
const QString kCustomInstructions = QStringLiteral("customInstructions");
const QString kUseFocusContext = QStringLiteral("useFocusContext");
const QString kCloudLearning = QStringLiteral("cloudLearning");
const QString kHistoryRetentionDays = QStringLiteral("historyRetentionDays");
const QString kHistoryEnabled = QStringLiteral("historyEnabled");
const QString kCrashReportingEnabled = QStringLiteral("crashReportingEnabled");
const QString kImproveDataSharing = QStringLiteral("improveDataSharing");
// Only the constructor reads these two keys, to hand the old vocabulary to the migrator; no setter
// writes them.
const QString kLegacyDictionaryTerms = QStringLiteral("dictionaryTerms");
const QString kLegacyReplacements = QStringLiteral("replacements");

// The user-defaults boolean conversion, lenient where a setting has always been read that way: a
// number is true when it is not zero; a text is true when, after leading blanks, an optional sign
// and leading zeros, it starts with Y, T or a digit 1-9 ("YES", "true", "1"); anything else, and
// nothing, is false. Read through the typed reads, which build nothing of a value of another kind.
bool lenientBool(const UserDefaults &defaults, const QString &key)
{
    // The typed reads are tried in order: a stored boolean, then a number, then a text. For
    // example, "  -007" skips the blanks, the sign and both zeros, reaches '7' and gives true,
    // while "no" stops at 'n' and gives false.
    if (const std::optional<bool> value = defaults.boolValue(key)) {
        return *value;
    }
    if (const std::optional<double> number = defaults.doubleValue(key)) {
        return *number != 0.0;
    }
    const QString text = defaults.string(key).value_or(QString());
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace()) {
        ++i;
    }
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        ++i;
    }
    while (i < text.size() && text.at(i) == u'0') {
        ++i;
    }
    // An empty text, or an all-zero one such as "000", runs out of characters here and reads as
    // false.
    if (i >= text.size()) {
        return false;
    }
    const QChar c = text.at(i);
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

// An absent key and a text that is no raw value of E both give the fallback, and so does a stored
// value that is not text, because string() does not convert it.
template<typename E>
E storedCase(const UserDefaults &defaults, const QString &key, E fallback)
{
    const auto text = defaults.string(key);
    if (!text) {
        return fallback;
    }
    return RawEnum::fromRawValue<E>(*text).value_or(fallback);
}

// The locale is taken by value, so the coroutine frame owns its own copy after
// prepareSpeechEngine() has returned. The catch-all keeps a failed preparation from escaping a
// task that nobody awaits.
QCoro::Task<> prepareDetached(SpeechEnginePreparer *preparer,
                              std::optional<QString> localeIdentifier)
{
    try {
        co_await preparer->prepare(std::move(localeIdentifier));
    } catch (...) {
        // Only a warm-up: the next dictation reports the same problem if it persists.
    }
}

// X11 never sees the fn key: a task set to it (by an older version, or synced from another
// computer) gets its default key. The stored text stays until the user picks a key.
DictationHoldKey usableKey(DictationHoldKey key, DictationHoldKey fallback)
{
    return key == DictationHoldKey::fn ? fallback : key;
}

std::optional<QString> absentWhenEmpty(const QString &text)
{
    // Turns the QML form back into the optional one: "" becomes absent, so the setter removes the
    // key instead of storing an empty text.
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// The keys other parts of the application keep in the same defaults, some of them read only
// long after launch (a sync base when sync runs, the keychain's record when it is first used).
QStringList otherOwnersKeys()
{
    // defaultsKeys() appends these to the settings' own keys, so the constructor registers them
    // too.
    return {
        QStringLiteral("AppleLanguages"),
        CloudSync::enabledKey,
        CloudSync::lastBlobKey,
        CloudSync::baseVersionKey,
        CloudSync::accountKey,
        SharedVocabulary::termsKey,
        SharedVocabulary::replacementsKey,
        SharedVocabulary::lastBlobKey,
        SharedVocabulary::baseVersionKey,
        SharedVocabulary::accountKey,
        Keychain::removalRecordKey,
        QStringLiteral("testerModeEnabled"),
        QStringLiteral("testerLastExport"),
        QStringLiteral("consentShown"),
        QStringLiteral("crashInstallID"),
        QStringLiteral("SUEnableAutomaticChecks"),
        QStringLiteral("SULastCheckTime"),
        QStringLiteral("updaterAnnouncedVersion"),
    };
}

// Set by configureShared(); if it is still empty at the first call, shared() stops the process.
std::optional<AppSettings::Services> g_sharedServices;
// While this is non-null, shared() returns it instead of the lazily built instance, even after
// that instance exists.
AppSettings *g_sharedOverride = nullptr;

} // namespace

AppSettings::AppSettings(UserDefaults &defaults, const Services &services, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_services(services)
{
    // The shared vocabulary and the usage reporter belong to subsystems a build may not have yet;
    // without them there is nothing to hand the legacy vocabulary to and no queue to clear.
    if (!services.enginePreparer || !services.loginItem) {
        // qFatal ends the process. The vocabulary migrator and the usage queue may still be null,
        // and each is checked where it is used.
        qFatal("AppSettings: the engine preparer and the login item must be given");
    }
    // Made at launch, before the first write of the defaults: from then on no key the
    // application keeps is taken for another version's when the file runs out of room.
    m_defaults.registerKnownKeys(defaultsKeys());

    // The other booleans take only a stored boolean and otherwise fall back to their default; this
    // one also accepts numbers and texts.
    m_onboardingCompleted = lenientBool(m_defaults, kOnboardingCompleted);

    // Checked before anything is written, so that the end of the constructor knows whether the key
    // was missing on this launch.
    const bool launchAtLoginStored = m_defaults.contains(kLaunchAtLogin);
    m_launchAtLogin = m_defaults.boolValue(kLaunchAtLogin).value_or(true);

    m_languageCode = m_defaults.string(kLanguageCode);
    m_speechLocaleID = m_defaults.string(kSpeechLocaleID);
    m_microphoneUID = m_defaults.string(kMicrophoneUID);
    m_microphoneName = m_defaults.string(kMicrophoneName);

    // A stored fn is first read as fn, and usableKey then turns it into rightCommand; an unknown
    // text goes straight to the fallback. The stored text itself stays untouched.
    m_holdKey = usableKey(storedCase(m_defaults, kHoldKey, DictationHoldKey::rightCommand),
                          DictationHoldKey::rightCommand);
    m_askKey = usableKey(storedCase(m_defaults, kAskKey, DictationHoldKey::rightOption),
                         DictationHoldKey::rightOption);
    m_translateKey = usableKey(storedCase(m_defaults, kTranslateKey, DictationHoldKey::none),
                               DictationHoldKey::none);
    m_translateTargetLang =
        m_defaults.string(kTranslateTargetLang).value_or(QStringLiteral("English"));
    m_playSounds = m_defaults.boolValue(kPlaySounds).value_or(true);
    m_showVoiceBar = m_defaults.boolValue(kShowVoiceBar).value_or(true);
    // Only the exact text "classic" selects the classic style; any other value, or none, gives
    // notch.
    m_voiceBarStyle = m_defaults.string(kVoiceBarStyle) == QStringLiteral("classic")
        ? VoiceBarStyle::classic
        : VoiceBarStyle::notch;
    // Only the exact text "type" selects typing; anything else, or nothing, gives paste.
    m_insertionMethod = m_defaults.string(kInsertionMethod) == QStringLiteral("type")
        ? InsertionMethod::type
        : InsertionMethod::paste;
    m_restoreClipboard = m_defaults.boolValue(kRestoreClipboard).value_or(true);
    // The delay is kept as stored, with no range check, so any integer survives.
    m_restoreClipboardDelayMs = m_defaults.integer(kRestoreClipboardDelayMs).value_or(800);
    // A stored mode that isCloud() rejects and an unknown text both end up as cloud.
    m_cleanupMode = offeredCleanupMode(storedCase(m_defaults, kCleanupMode, CleanupMode::cloud));
    m_cloudSTT = m_defaults.boolValue(kCloudSTT).value_or(false);
    const auto intensity = m_defaults.integer(kCleanupIntensity);
    // Only 1 to 3 are kept. A stored 0 or 5, a missing value or a non-integer all give 2.
    m_cleanupIntensity = intensity && *intensity >= 1 && *intensity <= 3 ? int(*intensity) : 2;
    m_customInstructions = m_defaults.string(kCustomInstructions).value_or(QString());
    m_useFocusContext = m_defaults.boolValue(kUseFocusContext).value_or(false);
    m_cloudLearning = m_defaults.boolValue(kCloudLearning).value_or(true);

    // Older versions kept the vocabulary here; the keys are left in place for them.
    if (m_services.vocabulary) {
        // A missing terms key passes an empty list, and missing replacement data passes an empty
        // byte array to decodeList().
        m_services.vocabulary->migrateIfNeeded(
            m_defaults.stringArray(kLegacyDictionaryTerms).value_or(QStringList()),
            Replacement::decodeList(m_defaults.data(kLegacyReplacements).value_or(QByteArray())));
    }

    // Like the clipboard delay, the retention count is taken as stored, without bounds.
    m_historyRetentionDays = m_defaults.integer(kHistoryRetentionDays).value_or(30);
    m_historyEnabled = m_defaults.boolValue(kHistoryEnabled).value_or(true);
    m_crashReportingEnabled = m_defaults.boolValue(kCrashReportingEnabled).value_or(true);
    m_improveDataSharing = m_defaults.boolValue(kImproveDataSharing).value_or(true);

    // Only when the key was missing: true is stored so that later launches find it, and the login
    // item is registered. It is written with store(), not assign(), so no signal is emitted. A
    // stored value, true or false, leaves the login item as it is.
    if (!launchAtLoginStored) {
        store(kLaunchAtLogin, true);
        applyLaunchAtLogin();
    }
}

AppSettings::~AppSettings() = default;

// Static, so the list is available without an instance; the constructor passes it to
// registerKnownKeys().
QStringList AppSettings::defaultsKeys()
{
    QStringList keys {kOnboardingCompleted, kLaunchAtLogin, kLanguageCode, kSpeechLocaleID,
                      kMicrophoneUID, kMicrophoneName, kHoldKey, kAskKey, kTranslateKey,
                      kTranslateTargetLang, kPlaySounds, kShowVoiceBar, kVoiceBarStyle,
                      kInsertionMethod, kRestoreClipboard, kRestoreClipboardDelayMs, kCloudSTT,
                      kCleanupMode, kCleanupIntensity, kCustomInstructions, kUseFocusContext,
                      kCloudLearning, kHistoryRetentionDays, kHistoryEnabled,
                      kCrashReportingEnabled, kImproveDataSharing, kLegacyDictionaryTerms,
                      kLegacyReplacements};
    return keys + otherOwnersKeys();
}

void AppSettings::configureShared(const Services &services)
{
    // Calling this after shared() has built its instance changes nothing, because the instance
    // keeps the services it was made with.
    g_sharedServices = services;
}

AppSettings &AppSettings::shared()
{
    if (g_sharedOverride) {
        return *g_sharedOverride;
    }
    if (!g_sharedServices) {
        qFatal("AppSettings::shared() used before AppSettings::configureShared()");
    }
    // The function-local static is initialized on the first call only; later calls reuse it and
    // ignore any later configureShared().
    static AppSettings *instance = new AppSettings(UserDefaults::standard(), *g_sharedServices);
    return *instance;
}

void AppSettings::overrideSharedForTesting(AppSettings *settings)
{
    g_sharedOverride = settings;
}

// There is no equality check, so assigning the current value still writes the key and emits both
// signals.
template<typename T, typename Signal>
void AppSettings::assign(T &field, const T &value, const QString &key, Signal changed)
{
    // Emitted before the field changes, so a listener can still read the old value.
    Q_EMIT willChange();
    field = value;
    store(key, field);
    Q_EMIT(this->*changed)(field);
}

void AppSettings::store(const QString &key, bool value)
{
    m_defaults.setValue(key, value);
}

void AppSettings::store(const QString &key, int value)
{
    // int and qint64 values are both written as qint64, the kind that integer() reads back.
    m_defaults.setValue(key, QVariant::fromValue<qint64>(value));
}

void AppSettings::store(const QString &key, qint64 value)
{
    m_defaults.setValue(key, QVariant::fromValue<qint64>(value));
}

void AppSettings::store(const QString &key, const QString &value)
{
    m_defaults.setValue(key, value);
}

void AppSettings::store(const QString &key, const std::optional<QString> &value)
{
    // An absent value removes the key, so the next launch reads the setting as absent.
    if (value) {
        m_defaults.setValue(key, *value);
    } else {
        m_defaults.remove(key);
    }
}

// Writes the enum's raw value, the form that storedCase() turns back into a case with
// fromRawValue().
template<typename E>
void AppSettings::store(const QString &key, E value) requires RawEnum::Enabled<E>
{
    m_defaults.setValue(key, RawEnum::rawValue(value));
}

void AppSettings::setOnboardingCompleted(bool value)
{
    assign(m_onboardingCompleted, value, kOnboardingCompleted,
           &AppSettings::onboardingCompletedChanged);
}

void AppSettings::setLaunchAtLogin(bool value)
{
    assign(m_launchAtLogin, value, kLaunchAtLogin, &AppSettings::launchAtLoginChanged);
    // Runs on every call, after the signals, even when the value has not changed.
    applyLaunchAtLogin();
}

void AppSettings::setLanguageCode(const std::optional<QString> &value)
{
    assign(m_languageCode, value, kLanguageCode, &AppSettings::languageCodeChanged);
}

void AppSettings::setSpeechLocaleID(const std::optional<QString> &value)
{
    // The copy is taken before assign() overwrites the field. Reassigning the same locale
    // therefore writes the key and notifies, but starts no preparation.
    const std::optional<QString> previous = m_speechLocaleID;
    assign(m_speechLocaleID, value, kSpeechLocaleID, &AppSettings::speechLocaleIDChanged);
    if (value != previous) {
        prepareSpeechEngine(value);
    }
}

void AppSettings::setMicrophone(const std::optional<QString> &uid,
                                const std::optional<QString> &name)
{
    // The name is assigned before the uid, so a listener of microphoneUIDChanged already finds the
    // matching name. With (absent, any) both keys are removed; with ("id", absent) only the uid is
    // written, and the name's signals are not emitted.
    if (!uid) {
        assign(m_microphoneName, std::optional<QString>(), kMicrophoneName,
               &AppSettings::microphoneNameChanged);
    } else if (name) {
        assign(m_microphoneName, name, kMicrophoneName, &AppSettings::microphoneNameChanged);
    }
    assign(m_microphoneUID, uid, kMicrophoneUID, &AppSettings::microphoneUIDChanged);
}

void AppSettings::setHoldKey(DictationHoldKey value)
{
    // Unlike at construction, an assigned fn is replaced before it is stored, so the key on disk
    // holds the default too.
    assign(m_holdKey, usableKey(value, DictationHoldKey::rightCommand), kHoldKey,
           &AppSettings::holdKeyChanged);
}

void AppSettings::setAskKey(DictationHoldKey value)
{
    assign(m_askKey, usableKey(value, DictationHoldKey::rightOption), kAskKey,
           &AppSettings::askKeyChanged);
}

void AppSettings::setTranslateKey(DictationHoldKey value)
{
    assign(m_translateKey, usableKey(value, DictationHoldKey::none), kTranslateKey,
           &AppSettings::translateKeyChanged);
}

void AppSettings::setTranslateTargetLang(const QString &value)
{
    assign(m_translateTargetLang, value, kTranslateTargetLang,
           &AppSettings::translateTargetLangChanged);
}

void AppSettings::setPlaySounds(bool value)
{
    assign(m_playSounds, value, kPlaySounds, &AppSettings::playSoundsChanged);
}

void AppSettings::setShowVoiceBar(bool value)
{
    assign(m_showVoiceBar, value, kShowVoiceBar, &AppSettings::showVoiceBarChanged);
}

void AppSettings::setVoiceBarStyle(VoiceBarStyle value)
{
    assign(m_voiceBarStyle, value, kVoiceBarStyle, &AppSettings::voiceBarStyleChanged);
}

void AppSettings::setInsertionMethod(InsertionMethod value)
{
    assign(m_insertionMethod, value, kInsertionMethod, &AppSettings::insertionMethodChanged);
}

void AppSettings::setRestoreClipboard(bool value)
{
    assign(m_restoreClipboard, value, kRestoreClipboard, &AppSettings::restoreClipboardChanged);
}

void AppSettings::setRestoreClipboardDelayMs(qint64 value)
{
    assign(m_restoreClipboardDelayMs, value, kRestoreClipboardDelayMs,
           &AppSettings::restoreClipboardDelayMsChanged);
}

void AppSettings::setCloudSTT(bool value)
{
    assign(m_cloudSTT, value, kCloudSTT, &AppSettings::cloudSTTChanged);
}

CleanupMode AppSettings::offeredCleanupMode(CleanupMode mode)
{
    // Keeps any mode that isCloud() accepts and replaces every other mode with cloud.
    return CleanupModeNS::isCloud(mode) ? mode : CleanupMode::cloud;
}

void AppSettings::setCleanupMode(CleanupMode value)
{
    assign(m_cleanupMode, value, kCleanupMode, &AppSettings::cleanupModeChanged);
}

void AppSettings::setCleanupIntensity(int value)
{
    assign(m_cleanupIntensity, value, kCleanupIntensity, &AppSettings::cleanupIntensityChanged);
}

void AppSettings::setCustomInstructions(const QString &value)
{
    assign(m_customInstructions, value, kCustomInstructions,
           &AppSettings::customInstructionsChanged);
}

void AppSettings::setUseFocusContext(bool value)
{
    assign(m_useFocusContext, value, kUseFocusContext, &AppSettings::useFocusContextChanged);
}

void AppSettings::setCloudLearning(bool value)
{
    assign(m_cloudLearning, value, kCloudLearning, &AppSettings::cloudLearningChanged);
}

void AppSettings::setHistoryRetentionDays(qint64 value)
{
    assign(m_historyRetentionDays, value, kHistoryRetentionDays,
           &AppSettings::historyRetentionDaysChanged);
}

void AppSettings::setHistoryEnabled(bool value)
{
    assign(m_historyEnabled, value, kHistoryEnabled, &AppSettings::historyEnabledChanged);
}

void AppSettings::setCrashReportingEnabled(bool value)
{
    assign(m_crashReportingEnabled, value, kCrashReportingEnabled,
           &AppSettings::crashReportingEnabledChanged);
}

void AppSettings::setImproveDataSharing(bool value)
{
    assign(m_improveDataSharing, value, kImproveDataSharing,
           &AppSettings::improveDataSharingChanged);
    // The queue is cleared after the signals, on every assignment of false; a missing queue is
    // skipped.
    if (!value && m_services.usageQueue) {
        m_services.usageQueue->clearQueue();
    }
}

void AppSettings::setLanguageCodeText(const QString &value)
{
    setLanguageCode(absentWhenEmpty(value));
}

void AppSettings::setSpeechLocaleIDText(const QString &value)
{
    setSpeechLocaleID(absentWhenEmpty(value));
}

void AppSettings::applyLaunchAtLogin()
{
    // Without an identifier nothing is registered or unregistered, and launchAtLoginFailed keeps
    // its previous value.
    if (m_services.bundleIdentifier.isEmpty()) {
        return;
    }
    QString error;
    // The login item writes its reason into error when the call fails; that text is only logged.
    const bool done = m_launchAtLogin ? m_services.loginItem->registerItem(error)
                                      : m_services.loginItem->unregisterItem(error);
    if (!done) {
        qWarning().noquote() << QStringLiteral("Sonorvelle: launch-at-login update failed: ")
                + error;
    }
    // The signal is emitted only when the failure state flips. Two failures in a row emit true
    // once, and a later success emits false.
    if (m_launchAtLoginFailed != !done) {
        m_launchAtLoginFailed = !done;
        Q_EMIT launchAtLoginFailedChanged(m_launchAtLoginFailed);
    }
}

// Called only from setSpeechLocaleID() when the locale has changed; the returned task is not kept.
void AppSettings::prepareSpeechEngine(const std::optional<QString> &localeIdentifier)
{
    // Not awaited: the task keeps itself alive until the preparation has finished.
    prepareDetached(m_services.enginePreparer, localeIdentifier);
}
