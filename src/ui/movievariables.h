#pragma once

// The program tells the movie on the window's face what to show by setting its variables:
// a name such as "_root.PlayEnabled" and a text, "0" or "1". The program never reads one
// back.

#include <QHash>
#include <QString>

namespace velmora {

class MovieVariables {
public:
    virtual ~MovieVariables() = default;
    virtual void SetVariable(const QString& name, const QString& value) = 0;
};

// Keeps the latest value of each variable, for a face that reads them when it is ready.
class LatestMovieVariables final : public MovieVariables {
public:
    void SetVariable(const QString& name, const QString& value) override {
        m_values.insert(name, value);
    }
    QString value(const QString& name) const { return m_values.value(name); }

private:
    QHash<QString, QString> m_values;
};

}  // namespace velmora
