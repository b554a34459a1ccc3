/*
 * Checks how PocketsphinxVocabulary turns user terms into recognisable words. Words the dictionary
 * knows are taken plain, and the rest are pronounced by a phonemizer or skipped. The tests also
 * cover the ARPA language model built from the words and the respelling of recognised lowercase
 * text back into the terms as the user wrote them.
 */
#include "Platform/Pocketsphinx/PocketsphinxVocabulary.h"

#include "Platform/Phonemizer.h"

#include <QSet>

#include <gtest/gtest.h>

namespace PocketsphinxVocabularyTests {
namespace {

namespace {

// Pronounces any word of letters as one phone per letter, and records what it was asked.
class RecordingPhonemizer final : public Phonemizer
{
public:
    // Records the word before checking it, so words that fail are listed in asked too. Any
    // non-letter or non-Latin letter yields an empty list, which is what makes "4711" and "東京"
    // unsayable.
    QStringList arpabet(const QString &word) override
    {
        asked.append(word);
        QStringList phones;
        for (const QChar c : word) {
            if (!c.isLetter() || c.script() != QChar::Script_Latin) {
                return {};
            }
            phones.append(QStringLiteral("AH"));
        }
        return phones;
    }

    QStringList asked;
};

// Lowercase entries: the expected results show that "New" and "Dr." are looked up as "new" and
// "dr".
const QSet<QByteArray> dictionary {"new", "york", "city", "go", "forward", "dr"};

PocketsphinxVocabulary vocabularyOf(const QStringList &terms, RecordingPhonemizer &phonemizer)
{
    return PocketsphinxVocabulary::fromTerms(
        terms, [](const QByteArray &word) { return dictionary.contains(word); }, &phonemizer);
}

QStringList wordTexts(const PocketsphinxVocabulary &vocabulary)
{
    QStringList texts;
    for (const auto &word : vocabulary.words()) {
        // A " +" marks a word that carries phones from the phonemizer; dictionary words carry
        // none.
        texts.append(QString::fromUtf8(word.text + (word.phones.isEmpty() ? "" : " +")));
    }
    return texts;
}

} // namespace

TEST(PocketsphinxVocabularyTest, TakesDictionaryWordsAsTheyArePronouncesTheRestAndSkipsTheUnsayable)
{
    RecordingPhonemizer phonemizer;
    // The blank term gives no word and is not skipped. The lowercase "sonorvelle" repeats
    // "Sonorvelle" and adds neither a word nor a phonemizer call.
    const QStringList terms {
        QStringLiteral("New York City"), QStringLiteral("Sonorvelle"), QStringLiteral("Dr. Okafor"),
        QStringLiteral("4711"),          QStringLiteral("東京 Tower"), QStringLiteral("  "),
        QStringLiteral("sonorvelle"),
    };
    const PocketsphinxVocabulary vocabulary = vocabularyOf(terms, phonemizer);

    EXPECT_EQ(vocabulary.terms(), terms);
    // Dictionary words plain, the others with a pronunciation ("+"), each word once.
    EXPECT_EQ(wordTexts(vocabulary),
              (QStringList {"new", "york", "city", "sonorvelle +", "dr", "okafor +"}));
    // A skipped term is reported whole. "Tower" is never asked for, so a term stops at its first
    // unsayable word.
    EXPECT_EQ(vocabulary.skipped(), (QStringList {"4711", "東京 Tower"}));
    // The phonemizer hears each word as the user wrote it, without the punctuation around it,
    // and only for words the dictionary lacks.
    EXPECT_EQ(phonemizer.asked, (QStringList {"Sonorvelle", "Okafor", "4711", "東京"}));
}

TEST(PocketsphinxVocabularyTest, ItsLanguageModelHoldsEveryWordAndTheWordSequencesOfTheTerms)
{
    RecordingPhonemizer phonemizer;
    const PocketsphinxVocabulary vocabulary =
        vocabularyOf({QStringLiteral("New York City"), QStringLiteral("Sonorvelle")}, phonemizer);
    const QString arpa = QString::fromUtf8(vocabulary.languageModel());

    // Six unigrams: the four words plus the sentence markers. Two bigrams: "new york" and "york
    // city".
    EXPECT_TRUE(arpa.contains(QStringLiteral("ngram 1=6\nngram 2=2\n"))) << arpa.toStdString();
    // Fewer words than the even spread counts: each has the weight it has among 50.
    for (const char *word : {"new", "york", "city", "sonorvelle", "</s>"}) {
        // -1.6990 is log10(1/50), the weight one word has among 50.
        EXPECT_TRUE(arpa.contains(QStringLiteral("-1.6990 %1").arg(QLatin1StringView(word))))
            << word;
    }
    // -0.3010 is log10(0.5).
    EXPECT_TRUE(arpa.contains(QStringLiteral("-0.3010 new york\n")));
    EXPECT_TRUE(arpa.contains(QStringLiteral("-0.3010 york city\n")));
    EXPECT_TRUE(arpa.endsWith(QStringLiteral("\\end\\\n")));
}

TEST(PocketsphinxVocabularyTest, RespellsTheTermsAsTheUserWroteThem)
{
    RecordingPhonemizer phonemizer;
    const PocketsphinxVocabulary vocabulary =
        vocabularyOf({QStringLiteral("York"), QStringLiteral("New York City"),
                      QStringLiteral("Sonorvelle"), QStringLiteral("Dr. Okafor")},
                     phonemizer);
    struct Case
    {
        const char *name;
        QString recognised;
        QString respelled;
    };
    // "york" is a term of its own, yet "new york city" becomes the whole longer term. "new" and
    // "city" with a word between them stay as recognised.
    const Case cases[] = {
        {"a name", QStringLiteral("open sonorvelle now"), QStringLiteral("open Sonorvelle now")},
        {"the longer term first", QStringLiteral("new york city and york"),
         QStringLiteral("New York City and York")},
        {"a term's words apart are left", QStringLiteral("a new city"),
         QStringLiteral("a new city")},
        {"punctuation as written", QStringLiteral("call dr okafor"),
         QStringLiteral("call Dr. Okafor")},
        {"empty", QString(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vocabulary.respell(c.recognised), c.respelled);
    }
}

} // namespace
} // namespace PocketsphinxVocabularyTests
