#pragma once

#include <QString>

namespace records {

// One row of table Commands.
struct TestRecord
{
    QString CmdID;          // the Test ID
    QString CommandDetail0; // command line 1
    QString CommandDetail1; // command line 2
    QString Instructions;   // line breaks stored as CR LF

    bool operator==(const TestRecord &) const = default;
};

enum class Field { CmdID, CommandDetail0, CommandDetail1, Instructions };
inline constexpr Field allFields[] = {Field::CmdID, Field::CommandDetail0, Field::CommandDetail1,
                                      Field::Instructions};

QString &fieldRef(TestRecord &record, Field field);
const QString &fieldRef(const TestRecord &record, Field field);

// Typing limits of the boxes that show each field.
constexpr int TestIdLimit = 50;
constexpr int CommandLimit = 100;
constexpr int InstructionsLimit = 200;

} // namespace records
