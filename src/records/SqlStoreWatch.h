#pragma once

#include "ServerDeadline.h"
#include "SqlTestStore.h"

#include <optional>

namespace records {

// One operation of the store under one deadline for all its exchanges with a server; an
// operation inside another runs under the outer one's.
class SqlTestStore::Watch
{
public:
    explicit Watch(SqlTestStore &store) : m_store(store), m_owner(!store.m_watched)
    {
        if (!m_owner)
            return;
        store.m_watched = true;
        m_deadline.emplace(store.m_dialect->socketOf(store.connection()),
                           std::chrono::milliseconds(store.m_dialect->answerLimitMs()));
    }
    // Long work that goes on answering: each answer gives it the bound again, and one long
    // statement gets the longer bound.
    void answered()
    {
        if (m_owner)
            m_deadline->rearm(std::chrono::milliseconds(m_store.m_dialect->answerLimitMs()));
    }
    bool expired() const { return m_owner && m_deadline->expired(); }
    void longStatement()
    {
        if (m_owner)
            m_deadline->rearm(std::chrono::milliseconds(m_store.m_dialect->batchStatementLimitMs() +
                                                        m_store.m_dialect->answerLimitMs()));
    }
    ~Watch()
    {
        if (!m_owner)
            return;
        const bool expired = m_deadline->expired();
        m_deadline.reset();
        m_store.m_watched = false;
        if (expired)
            m_store.stalled();
    }
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;

private:
    SqlTestStore &m_store;
    bool m_owner;
    std::optional<ServerDeadline> m_deadline;
};

} // namespace records
