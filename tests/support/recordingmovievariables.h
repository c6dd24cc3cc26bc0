/*
 * Keeps each write as a name and value pair in call order, so repeated writes of one name stay
 * separate entries until clear() empties the list.
 */
#pragma once

#include <QString>

#include <utility>
#include <vector>

#include "movievariables.h"

namespace velmora {

// Records every write in order, for tests.
class RecordingMovieVariables final : public MovieVariables {
public:
    void SetVariable(const QString& name, const QString& value) override {
        m_writes.emplace_back(name, value);
    }
    const std::vector<std::pair<QString, QString>>& writes() const { return m_writes; }
    void clear() { m_writes.clear(); }

private:
    std::vector<std::pair<QString, QString>> m_writes;
};

}  // namespace velmora
