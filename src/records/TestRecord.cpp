#include "TestRecord.h"

namespace records {

QString &fieldRef(TestRecord &record, Field field)
{
    switch (field) {
    case Field::CmdID:
        return record.CmdID;
    case Field::CommandDetail0:
        return record.CommandDetail0;
    case Field::CommandDetail1:
        return record.CommandDetail1;
    case Field::Instructions:
        break;
    }
    return record.Instructions;
}

const QString &fieldRef(const TestRecord &record, Field field)
{
    return fieldRef(const_cast<TestRecord &>(record), field);
}

} // namespace records
