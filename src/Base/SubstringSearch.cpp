#include "Base/SubstringSearch.h"

#include <QHash>

#include <vector>

namespace {

// The trie of the needles with the automaton's fall-back links. Node 0 is the empty prefix; every
// other node is one prefix of a needle, made once however many needles share it.
class Automaton
{
public:
    explicit Automaton(const QStringList &needles)
    {
        m_ends.reserve(needles.size());
        for (const QString &needle : needles) {
            qint32 node = 0;
            for (const QChar c : needle) {
                qint32 next = child(node, c.unicode());
                if (next < 0) {
                    next = qint32(m_parent.size());
                    m_parent.push_back(node);
                    m_unit.push_back(c.unicode());
                    m_children.insert(key(node, c.unicode()), next);
                }
                node = next;
            }
            m_ends.push_back(node);
        }
        orderByDepth();
        linkFallbacks();
    }

    QList<bool> containedIn(const QString &text) const
    {
        // A node reached after a code unit is the longest needle prefix that ends there; every
        // needle that ends there too lies on its chain of fall-backs, which are marked afterwards,
        // deepest first, so each link is followed once.
        std::vector<char> reached(m_parent.size(), 0);
        reached[0] = 1;
        qint32 node = 0;
        for (const QChar c : text) {
            node = step(node, c.unicode());
            reached[size_t(node)] = 1;
        }
        for (auto it = m_order.rbegin(); it != m_order.rend(); ++it) {
            if (reached[size_t(*it)]) {
                reached[size_t(m_fallback[size_t(*it)])] = 1;
            }
        }
        QList<bool> result;
        result.reserve(qsizetype(m_ends.size()));
        for (const qint32 end : m_ends) {
            result.append(reached[size_t(end)] != 0);
        }
        return result;
    }

private:
    static quint64 key(qint32 node, char16_t unit) { return (quint64(node) << 16) | unit; }

    qint32 child(qint32 node, char16_t unit) const { return m_children.value(key(node, unit), -1); }

    // The node after `unit`: the longest needle prefix that the current one, then `unit`, ends in.
    qint32 step(qint32 node, char16_t unit) const
    {
        qint32 next = child(node, unit);
        while (next < 0 && node != 0) {
            node = m_fallback[size_t(node)];
            next = child(node, unit);
        }
        return next < 0 ? 0 : next;
    }

    // Every node after all shallower ones (a node's parent is made before it).
    void orderByDepth()
    {
        std::vector<qint32> depth(m_parent.size(), 0);
        std::vector<qint32> perDepth(1, 1);
        for (size_t node = 1; node < m_parent.size(); ++node) {
            depth[node] = depth[size_t(m_parent[node])] + 1;
            if (size_t(depth[node]) >= perDepth.size()) {
                perDepth.push_back(0);
            }
            ++perDepth[size_t(depth[node])];
        }
        std::vector<qint32> start(perDepth.size(), 0);
        for (size_t d = 1; d < perDepth.size(); ++d) {
            start[d] = start[d - 1] + perDepth[d - 1];
        }
        m_order.resize(m_parent.size());
        for (size_t node = 0; node < m_parent.size(); ++node) {
            m_order[size_t(start[size_t(depth[node])]++)] = qint32(node);
        }
    }

    // A node's fall-back is the longest proper suffix of its prefix that is a node too.
    void linkFallbacks()
    {
        m_fallback.assign(m_parent.size(), 0);
        for (const qint32 node : m_order) {
            const qint32 parent = m_parent[size_t(node)];
            if (parent > 0) {
                m_fallback[size_t(node)] = step(m_fallback[size_t(parent)], m_unit[size_t(node)]);
            }
        }
    }

    std::vector<qint32> m_parent {-1};
    std::vector<char16_t> m_unit {0};
    QHash<quint64, qint32> m_children;
    std::vector<qint32> m_ends;
    std::vector<qint32> m_order;
    std::vector<qint32> m_fallback;
};

} // namespace

QList<bool> SubstringSearch::containedIn(const QStringList &needles, const QString &text)
{
    return Automaton(needles).containedIn(text);
}
