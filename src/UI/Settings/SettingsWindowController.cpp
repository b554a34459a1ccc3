/*
 * Puts the settings window together from the application's services, holding at most one open
 * window at a time. shared() gathers the process-wide objects into a Services value once; show()
 * builds a QQuickView on demand, with the window model and each tab's model parented to the view,
 * so closing the window takes every model along with it. The view's QML warnings and load errors
 * are logged and kept for qmlWarnings(). When the window is hidden, tearDown drops it on a later
 * turn of the event loop; the destructor drops it at once and also deletes any closed view still
 * waiting for its deletion.
 */
#include "UI/Settings/SettingsWindowController.h"

#include "Base/AppInfo.h"
#include "Base/Clock.h"
#include "Core/AppSettings.h"
#include "Core/Audio/MicrophoneDevices.h"
#include "Core/CloudAccount.h"
#include "Core/CloudSession.h"
#include "Core/CloudSync.h"
#include "Core/DebugLog.h"
#include "Core/History/HistoryStore.h"
#include "Core/Hotkey/HotkeyLayout.h"
#include "Core/Insertion/TextInserter.h"
#include "Core/SharedVocabulary.h"
#include "Core/TesterMode.h"
#include "Core/TextCleanup/CloudCleanup.h"
#include "Core/UpdaterController.h"
#include "Platform/Linux/FreedMemory.h"
#include "Platform/SpeechRecognitionService.h"
#include "Platform/Xdg/DesktopUrlOpener.h"
#include "Support/L10n.h"
#include "UI/Pills/SettingsTheme.h"
#include "UI/Settings/AboutTabModel.h"
#include "UI/Settings/AccountTabModel.h"
#include "UI/Settings/CleanupTabModel.h"
#include "UI/Settings/DictationTabModel.h"
#include "UI/Settings/DictionaryRowsModel.h"
#include "UI/Settings/DictionaryTabModel.h"
#include "UI/Settings/GeneralTabModel.h"
#include "UI/Settings/HistoryTabModel.h"
#include "UI/Settings/PermissionsTabModel.h"
#include "UI/Settings/SettingsRouter.h"
#include "UI/Settings/SettingsWindowModel.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QScreen>

#include <algorithm>

SettingsWindowController &SettingsWindowController::shared()
{
    // The static initialiser runs the lambda only on the first call, so every later call returns
    // the same controller.
    static auto *controller = [] {
        Services services;
        services.settings = &AppSettings::shared();
        services.l10n = &L10n::shared();
        services.router = &SettingsRouter::shared();
        services.clock = &Clock::system();
        services.microphones = &MicrophoneDevices::shared();
        services.hotkeyLayout = &HotkeyLayout::shared();
        services.recognizerLocales = [] {
            return SpeechRecognitionService::system()->supportedLocales();
        };
        services.testerMode = &TesterMode::shared();
        // With no updater controller the field stays null, and the About tab gets no updater.
        if (UpdaterController *updater = UpdaterController::shared()) {
            services.updater = &updater->updater();
        }
        // The opener and the cleanup below are function-local statics because Services keeps only
        // pointers to them, and a local object would be gone once the lambda returns.
        static DesktopUrlOpener opener;
        services.urlOpener = &opener;
        services.shortVersion = AppInfo::shortVersion();
        services.history = &HistoryStore::shared();
        services.pasteboard = &TextInserter::shared().services().pasteboard;
        services.account = &CloudAccount::shared();
        // The reset talks to the service the way every cloud cleanup stage does.
        static CloudCleanup memory(CloudCleanup::systemServices(Clock::system()),
                                   CloudCleanup::Settings {});
        services.memoryReset = &memory;
        services.vocabulary = &SharedVocabulary::shared();
        services.sync = &CloudSync::shared();
        services.session = &CloudSession::shared();
        return new SettingsWindowController(services);
    }();
    return *controller;
}

SettingsWindowController::SettingsWindowController(Services services, QObject *parent)
    : QObject(parent)
    , m_services(services)
{ }

SettingsWindowController::~SettingsWindowController()
{
    tearDown(false);
    // Deleting through the QPointer is harmless when the deferred deletion already ran, since
    // data() is then null.
    delete m_closing.data();
}

QQuickView *SettingsWindowController::window() const
{
    return m_window.data();
}

void SettingsWindowController::show(std::optional<SettingsTab> tab)
{
    if (tab) {
        // The tab is set before the build, so a newly built window opens on it.
        m_services.router->setSelectedTab(*tab);
    }
    if (!m_window) {
        build();
    }
    m_window->show();
    // Raising and activating after show brings an already open window to the front as well.
    m_window->raise();
    m_window->requestActivate();
}

void SettingsWindowController::build()
{
    // Warnings are counted per window, so a re-opened window starts with none.
    m_warnings.clear();
    auto *view = new QQuickView();
    m_window = view;
    SettingsTheme *theme = &SettingsTheme::shared();

    SettingsWindowModel::Services modelServices;
    auto *tester = qobject_cast<TesterMode *>(m_services.testerMode);
    if (tester) {
        // The closures check the guard: once the tester object is destroyed, tester mode reads as
        // off and the toggle does nothing.
        QPointer<TesterMode> guard(tester);
        modelServices.testerEnabled = [guard] {
            return guard && guard->enabled();
        };
        modelServices.toggleTester = [guard] {
            if (guard) {
                guard->toggle();
            }
        };
    }
    modelServices.shortVersion = m_services.shortVersion;
    // The Dictionary tab gets a model factory only when a vocabulary was provided.
    if (SharedVocabulary *vocabulary = m_services.vocabulary) {
        L10n *l10n = m_services.l10n;
        modelServices.makeDictionaryModel = [vocabulary, l10n](QObject *tab) {
            return new DictionaryTabModel(*vocabulary, *l10n, tab);
        };
    }
    modelServices.account = m_services.account;
    modelServices.sync = m_services.sync;
    modelServices.session = m_services.session;
    auto *model = new SettingsWindowModel(*m_services.router, *m_services.l10n, *m_services.clock,
                                          modelServices, view);
    if (tester) {
        connect(tester, &TesterMode::enabledChanged, model,
                &SettingsWindowModel::testerEnabledChanged);
    }
    auto *general = new GeneralTabModel(*m_services.settings, *m_services.l10n, view);
    DictationTabModel::Sources dictationSources;
    dictationSources.layout = m_services.hotkeyLayout;
    dictationSources.installedLocales = m_services.recognizerLocales;
    dictationSources.account = m_services.account;
    auto *dictation = new DictationTabModel(*m_services.settings, *m_services.microphones,
                                            *m_services.l10n, dictationSources, view);
    auto *cleanup = new CleanupTabModel(*m_services.settings, *m_services.l10n, m_services.account,
                                        m_services.memoryReset, view);
    // With the model as the context object, the connection ends with the view's models; the
    // Cleanup tab starts afresh each time it becomes the selected tab.
    connect(m_services.router, &SettingsRouter::selectedTabChanged, cleanup, [this, cleanup] {
        if (m_services.router->selectedTab() == SettingsTab::cleanup) {
            cleanup->startAfresh();
        }
    });
    auto *about = new AboutTabModel(*m_services.settings, *m_services.l10n, m_services.updater,
                                    m_services.urlOpener, m_services.shortVersion, view);
    connect(about, &AboutTabModel::webPageOpened, model, [model](bool opened) {
        model->reportHandOff(opened, QStringLiteral("handoff.noBrowser"));
    });
    // Without a store, QML receives a null history object.
    HistoryTabModel *history = nullptr;
    if (m_services.history) {
        history = new HistoryTabModel(*m_services.settings, *m_services.history, *m_services.l10n,
                                      m_services.pasteboard, view);
    }

    // Connected before setSource, so warnings raised while the QML loads are also caught.
    connect(view->engine(), &QQmlEngine::warnings, this, [this](const QList<QQmlError> &errors) {
        for (const QQmlError &error : errors) {
            m_warnings.append(error.toString());
            DebugLog::log(QStringLiteral("settings: QML %1").arg(error.toString()));
        }
    });
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setTitle(QStringLiteral("Sonorvelle"));
    view->setMinimumSize(QSize(minimumWidth, minimumHeight));
    view->setColor(theme->background());
    connect(theme, &SettingsTheme::changed, view,
            [theme, view] { view->setColor(theme->background()); });
    view->setInitialProperties({
        {QStringLiteral("windowModel"), QVariant::fromValue(static_cast<QObject *>(model))},
        {QStringLiteral("general"), QVariant::fromValue(static_cast<QObject *>(general))},
        {QStringLiteral("dictation"), QVariant::fromValue(static_cast<QObject *>(dictation))},
        {QStringLiteral("about"), QVariant::fromValue(static_cast<QObject *>(about))},
        {QStringLiteral("history"), QVariant::fromValue(static_cast<QObject *>(history))},
        {QStringLiteral("cleanup"), QVariant::fromValue(static_cast<QObject *>(cleanup))},
        {QStringLiteral("leastHeight"), minimumHeight},
    });
    view->setSource(
        QUrl(QStringLiteral("qrc:/qt-project.org/imports/Sonorvelle/Settings/SettingsWindow.qml")));
    // Errors that stop the source from loading are reported through errors(), so they are
    // collected here as well.
    for (const QQmlError &error : view->errors()) {
        m_warnings.append(error.toString());
        DebugLog::log(QStringLiteral("settings: QML %1").arg(error.toString()));
    }
    // The view raises its least height to what its sidebar needs (with some fonts a little more
    // than the usual opening height): it opens no lower than that.
    view->resize(contentWidth, std::max(contentHeight, view->minimumHeight()));
    if (const QScreen *screen = view->screen()) {
        const QRect area = screen->availableGeometry();
        // Centres the window in the screen's usable area by moving back half its size from the
        // area's centre.
        view->setPosition(area.center() - QPoint(view->width() / 2, view->height() / 2));
    }
    connect(view, &QWindow::visibleChanged, this, [this, view](bool visible) {
        // Closing hides the window while the close is still being delivered to it: it is
        // deleted on a later turn.
        if (!visible && m_window == view) {
            tearDown(true);
        }
    });
}

void SettingsWindowController::tearDown(bool later)
{
    if (!m_window) {
        return;
    }
    QQuickView *view = m_window.data();
    // m_window is cleared before anything is deleted, so a second call made while the view goes
    // away returns early.
    m_window = nullptr;
    // What the window held goes back to the system once it and its children are gone; a re-open
    // builds everything anew.
    FreedMemory::giveBackOnceGone(view);
    if (later) {
        // The close is still being delivered to the view; the next show() builds a new one.
        delete m_closing.data();
        m_closing = view;
        view->deleteLater();
    } else {
        delete view;
    }
    // Sent on both paths, including when the destructor closes an open window.
    Q_EMIT windowClosed();
}
