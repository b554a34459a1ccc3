/*
 * Checks the answer card model's two error states: the signed-out card that offers sign-in and the
 * card shown when nothing was recognised. A rig wires the model to a manual clock, a fake speaker,
 * the shared localisation and callbacks that count closes and sign-ins. The sign-in callback
 * returns browserOpens, which the model reads as whether a browser opened, and from it the model
 * either closes or keeps the card with a new hint. Language changes go through the shared
 * localisation, so the rig resets it to English.
 */
#include "UI/AnswerCard/AnswerCardModel.h"

#include "Base/ManualClock.h"
#include "Fakes/FakeAnswerSpeaker.h"
#include "Support/L10n.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace AnswerCardModelTests {
namespace {

namespace {

struct ModelRig
{
    ManualClock clock;
    FakeAnswerSpeaker speaker;
    int closes = 0;
    int signIns = 0;
    bool browserOpens = false;

    // The localisation instance is shared by every test, so both ends reset it and a test that
    // switches language leaves English for the next one.
    ModelRig() { L10n::shared().apply(QStringLiteral("en")); }
    ~ModelRig() { L10n::shared().apply(QStringLiteral("en")); }

    std::unique_ptr<AnswerCardModel> make(bool needsSignIn)
    {
        AnswerCardModel::Content content;
        // Every card from the rig is an error card with the plain retry hint, and needsSignIn
        // picks which of the two error cards it is.
        content.isError = true;
        content.needsSignIn = needsSignIn;
        content.hint = QStringLiteral("Hold Right Alt and speak again");
        AnswerCardModel::Services services;
        services.speaker = &speaker;
        services.clock = &clock;
        services.l10n = &L10n::shared();
        services.onClose = [this] {
            ++closes;
        };
        // Counts calls and returns browserOpens, which the card takes as whether a browser opened.
        services.onSignIn = [this] {
            ++signIns;
            return browserOpens;
        };
        return std::make_unique<AnswerCardModel>(content, services);
    }
};

} // namespace

// The signed-out card: its own title and hint in the interface language, the Sign in button;
// a sign-in that opened no browser keeps the card and says why, one that did closes it.
TEST(AnswerCardModel, TheSignedOutCardNamesTheSignInAndReportsABrowserThatDidNotOpen)
{
    ModelRig rig;
    const auto card = rig.make(true);
    EXPECT_TRUE(card->isError());
    EXPECT_TRUE(card->needsSignIn());
    EXPECT_EQ(card->errorTitle(), QStringLiteral("Asking needs sign-in"));
    // The signed-out card replaces the given retry hint with its own.
    EXPECT_EQ(card->hint(),
              QStringLiteral("Answers come from the cloud. Sign in to ask anything."));
    EXPECT_EQ(card->signInTitle(), QStringLiteral("Sign in"));
    EXPECT_TRUE(card->answer().isEmpty()) << "the user's words are no answer";

    QSignalSpy texts(card.get(), &AnswerCardModel::textsChanged);
    // Switching the shared language emits textsChanged once and retranslates the title and the
    // button.
    L10n::shared().apply(QStringLiteral("de"));
    EXPECT_EQ(texts.count(), 1);
    EXPECT_EQ(card->errorTitle(), QStringLiteral("Fragen erfordert eine Anmeldung"));
    EXPECT_EQ(card->signInTitle(), QStringLiteral("Anmelden"));
    // Back to English so the hint after a failed sign-in can be compared in English.
    L10n::shared().apply(QStringLiteral("en"));

    texts.clear();
    // With browserOpens false the card stays open, and its hint changes to the no-browser message,
    // signalled once.
    card->signIn();
    EXPECT_EQ(rig.signIns, 1);
    EXPECT_EQ(rig.closes, 0);
    EXPECT_EQ(texts.count(), 1);
    EXPECT_EQ(card->hint(),
              QStringLiteral("No web browser could be opened. Install one (or the "
                             "xdg\u2060-\u2060utils package) and try again."));

    rig.browserOpens = true;
    card->signIn();
    EXPECT_EQ(rig.signIns, 2);
    EXPECT_EQ(rig.closes, 1);
}

TEST(AnswerCardModel, TheCardForNothingRecognisedKeepsItsRetryHintAndOffersNoSignIn)
{
    ModelRig rig;
    const auto card = rig.make(false);
    EXPECT_FALSE(card->needsSignIn());
    EXPECT_EQ(card->errorTitle(), QStringLiteral("Didn’t catch that"));
    EXPECT_EQ(card->hint(), QStringLiteral("Hold Right Alt and speak again"));
    // A card that needs no sign-in ignores signIn: the callback is not called and the hint stays.
    card->signIn();
    EXPECT_EQ(rig.signIns, 0);
    EXPECT_EQ(card->hint(), QStringLiteral("Hold Right Alt and speak again"));
}

} // namespace
} // namespace AnswerCardModelTests
