#include "Platform/Pocketsphinx/PocketsphinxDecoderPool.h"

#include "Platform/Linux/FreedMemory.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Decoders = std::vector<std::unique_ptr<PocketsphinxDecoder>>;

// Frees the decoders and hands what they held back to the system: a decoder is tens of megabytes
// in blocks of every size, which the allocator would otherwise keep for reuse (in the arena of
// whichever thread loaded it).
void freeDecoders(Decoders freed)
{
    if (freed.empty()) {
        return;
    }
    freed.clear();
    FreedMemory::giveBackInBackground();
}

} // namespace

struct PocketsphinxDecoderPool::State
{
    struct Entry
    {
        std::vector<std::unique_ptr<PocketsphinxDecoder>> idle;
        // Decoders handed out and not yet back.
        int lent = 0;
        // Background loads under way, and callers waiting for one of them.
        int preloading = 0;
        int waiting = 0;
        // The terms an idle decoder is to be given, and a preparation under way (counted in
        // `preloading` too: its decoder comes back).
        std::optional<QStringList> wantedTerms;
        VocabularySetter setVocabulary;
        bool preparing = false;
    };

    // A decoder taken out of the idle ones to be given the wanted terms.
    struct Preparation
    {
        std::unique_ptr<PocketsphinxDecoder> decoder;
        QStringList terms;
        VocabularySetter setVocabulary;
    };

    State(int limit, BackgroundWork &background)
        : idleLimit(limit)
        , work(background)
    { }

    const int idleLimit;
    BackgroundWork &work;
    mutable std::mutex mutex;
    std::condition_variable delivered;
    std::map<QString, Entry> entries;
    int loads = 0;

    // How many idle decoders the entry keeps. The spare beyond the first is for a dictation that
    // hands over from one segment to the next; with none handed out nothing needs it, and it is
    // a whole model's worth of memory.
    int keeps(const Entry &entry) const
    {
        return (entry.lent > 0 ? idleLimit : std::min(idleLimit, 1)) + entry.waiting;
    }

    // Under the lock: takes the idle decoders the entry no longer keeps, oldest first, into
    // `freed`, to be freed outside the lock.
    void shed(Entry &entry, Decoders &freed) const
    {
        while (int(entry.idle.size()) > keeps(entry)) {
            freed.push_back(std::move(entry.idle.front()));
            entry.idle.erase(entry.idle.begin());
        }
    }

    static bool hasIdle(const Entry &entry, const QStringList &terms)
    {
        return std::any_of(entry.idle.begin(), entry.idle.end(),
                           [&](const auto &idle) { return idle->vocabulary().terms() == terms; });
    }

    // Under the lock: starts preparing an idle decoder for the wanted terms, unless one runs
    // already, none is idle or one already has them.
    std::optional<Preparation> takePreparation(Entry &entry)
    {
        if (!entry.wantedTerms || entry.preparing || entry.idle.empty() || work.isFinishing()) {
            return std::nullopt;
        }
        QStringList terms = *std::exchange(entry.wantedTerms, std::nullopt);
        if (hasIdle(entry, terms)) {
            return std::nullopt;
        }
        // acquire() hands out the last one to a session with other terms; this one waits longest.
        Preparation preparation {std::move(entry.idle.front()), std::move(terms),
                                 entry.setVocabulary};
        entry.idle.erase(entry.idle.begin());
        entry.preparing = true;
        ++entry.preloading;
        return preparation;
    }

    static void prepareInBackground(std::shared_ptr<State> state, QString key,
                                    Preparation preparation)
    {
        std::optional<BackgroundWork::Scope> scope = state->work.begin();
        if (!scope) {
            // The process is quitting: the decoder goes back as it is.
            {
                std::lock_guard lock(state->mutex);
                Entry &entry = state->entries[key];
                entry.preparing = false;
                --entry.preloading;
                entry.idle.push_back(std::move(preparation.decoder));
            }
            state->delivered.notify_all();
            return;
        }
        std::thread([state = std::move(state), key = std::move(key),
                     preparation = std::move(preparation), scope = std::move(*scope)]() mutable {
            // Ends with the last preparation, before the captures go.
            const BackgroundWork::Scope running = std::move(scope);
            for (;;) {
                try {
                    preparation.setVocabulary(*preparation.decoder, preparation.terms);
                } catch (const std::exception &) {
                    preparation.decoder.reset(); // its search is in an unknown state
                }
                std::optional<Preparation> next;
                Decoders freed;
                {
                    std::lock_guard lock(state->mutex);
                    Entry &entry = state->entries[key];
                    entry.preparing = false;
                    --entry.preloading;
                    if (preparation.decoder) {
                        entry.idle.push_back(std::move(preparation.decoder));
                    }
                    state->shed(entry, freed);
                    next = state->takePreparation(entry);
                }
                state->delivered.notify_all();
                freeDecoders(std::move(freed));
                if (!next) {
                    return;
                }
                preparation = std::move(*next);
            }
        }).detach();
    }
};

PocketsphinxDecoderPool::PocketsphinxDecoderPool(int idleLimit, BackgroundWork &work)
    : m_state(std::make_shared<State>(std::max(idleLimit, 0), work))
{ }

PocketsphinxDecoderPool::~PocketsphinxDecoderPool() = default;

PocketsphinxDecoderPool &PocketsphinxDecoderPool::shared()
{
    static auto *pool = new PocketsphinxDecoderPool();
    return *pool;
}

std::unique_ptr<PocketsphinxDecoder>
PocketsphinxDecoderPool::acquire(const PocketsphinxModel &model, const QStringList &terms)
{
    {
        std::unique_lock lock(m_state->mutex);
        State::Entry &entry = m_state->entries[model.key()];
        if (entry.idle.empty() && entry.preloading > entry.waiting) {
            // A load is already under way that nobody else waits for: waiting is quicker than
            // starting another. A failed load wakes the waiters to load their own.
            ++entry.waiting;
            m_state->delivered.wait(
                lock, [&entry] { return !entry.idle.empty() || entry.preloading < entry.waiting; });
            --entry.waiting;
        }
        if (!entry.idle.empty()) {
            auto chosen = std::find_if(entry.idle.begin(), entry.idle.end(), [&](const auto &idle) {
                return idle->vocabulary().terms() == terms;
            });
            if (chosen == entry.idle.end()) {
                chosen = entry.idle.end() - 1;
            }
            auto decoder = std::move(*chosen);
            entry.idle.erase(chosen);
            ++entry.lent;
            return decoder;
        }
        ++m_state->loads;
        ++entry.lent;
    }
    try {
        return std::make_unique<PocketsphinxDecoder>(model);
    } catch (...) {
        std::lock_guard lock(m_state->mutex);
        --m_state->entries[model.key()].lent;
        throw;
    }
}

void PocketsphinxDecoderPool::release(std::unique_ptr<PocketsphinxDecoder> decoder)
{
    if (!decoder) {
        return;
    }
    bool reusable = true;
    if (decoder->isInUtterance()) {
        try {
            decoder->endUtterance();
        } catch (const std::exception &) {
            reusable = false; // a decoder in an unknown state is not handed out again
        }
    }
    const QString key = decoder->model().key();
    Decoders freed;
    std::optional<State::Preparation> preparation;
    {
        std::lock_guard lock(m_state->mutex);
        State::Entry &entry = m_state->entries[key];
        --entry.lent;
        if (reusable && int(entry.idle.size()) < m_state->keeps(entry)) {
            entry.idle.push_back(std::move(decoder));
        } else {
            freed.push_back(std::move(decoder));
        }
        // The last one back: the spare goes too.
        m_state->shed(entry, freed);
        preparation = m_state->takePreparation(entry);
    }
    m_state->delivered.notify_all();
    freeDecoders(std::move(freed));
    if (preparation) {
        State::prepareInBackground(m_state, key, std::move(*preparation));
    }
}

void PocketsphinxDecoderPool::prepare(const PocketsphinxModel &model, const QStringList &terms,
                                      VocabularySetter setVocabulary)
{
    std::optional<State::Preparation> preparation;
    {
        std::lock_guard lock(m_state->mutex);
        State::Entry &entry = m_state->entries[model.key()];
        entry.wantedTerms = terms;
        entry.setVocabulary = std::move(setVocabulary);
        preparation = m_state->takePreparation(entry);
    }
    if (preparation) {
        State::prepareInBackground(m_state, model.key(), std::move(*preparation));
    }
}

void PocketsphinxDecoderPool::preload(const PocketsphinxModel &model)
{
    // None once the process quits: a load is not begun then.
    std::optional<BackgroundWork::Scope> scope = m_state->work.begin();
    if (!scope) {
        return;
    }
    {
        std::lock_guard lock(m_state->mutex);
        State::Entry &entry = m_state->entries[model.key()];
        if (!entry.idle.empty() || entry.preloading > 0 || m_state->idleLimit == 0) {
            return;
        }
        ++entry.preloading;
        ++m_state->loads;
    }
    std::thread([state = m_state, model, scope = std::move(*scope)]() mutable {
        // Ends once the decoder is delivered, before the captures go.
        const BackgroundWork::Scope running = std::move(scope);
        std::unique_ptr<PocketsphinxDecoder> decoder;
        try {
            decoder = std::make_unique<PocketsphinxDecoder>(model);
        } catch (const std::exception &) {
            // The caller that needs it loads again and reports the failure.
        }
        Decoders freed;
        {
            std::lock_guard lock(state->mutex);
            State::Entry &entry = state->entries[model.key()];
            --entry.preloading;
            if (decoder) {
                entry.idle.push_back(std::move(decoder));
                state->shed(entry, freed);
            }
        }
        state->delivered.notify_all();
        freeDecoders(std::move(freed));
    }).detach();
}

int PocketsphinxDecoderPool::idleCount(const PocketsphinxModel &model) const
{
    std::lock_guard lock(m_state->mutex);
    const auto found = m_state->entries.find(model.key());
    return found == m_state->entries.end() ? 0 : int(found->second.idle.size());
}

bool PocketsphinxDecoderPool::hasIdle(const PocketsphinxModel &model,
                                      const QStringList &terms) const
{
    std::lock_guard lock(m_state->mutex);
    const auto found = m_state->entries.find(model.key());
    return found != m_state->entries.end() && State::hasIdle(found->second, terms);
}

int PocketsphinxDecoderPool::loadCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->loads;
}

void PocketsphinxDecoderPool::clear()
{
    Decoders freed;
    {
        std::lock_guard lock(m_state->mutex);
        for (auto &[key, entry] : m_state->entries) {
            for (auto &decoder : entry.idle) {
                freed.push_back(std::move(decoder));
            }
            entry.idle.clear();
        }
    }
    freeDecoders(std::move(freed));
}
