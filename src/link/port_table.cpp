#include "link/port_table.h"

namespace qz {

PortTable PortTable::fromSystem(const QStringList& extraPaths)
{
    QList<PortEntry> entries;
    int n = 1;
    for (const QString& p : extraPaths)
        entries.append(PortEntry{n++, p, p});
    return fromEntries(entries);
}

PortTable PortTable::fromEntries(const QList<PortEntry>& entries)
{
    PortTable t;
    t.entries_ = entries;
    return t;
}

QString PortTable::systemName(int number) const
{
    for (const PortEntry& e : entries_)
        if (e.number == number)
            return e.systemName;
    return QString();
}

QString PortTable::displayName(int number) const
{
    const QString name = systemName(number);
    return name.isEmpty() ? QStringLiteral("COM%1").arg(number)
                          : QStringLiteral("COM%1  %2").arg(number).arg(name);
}

}  // namespace qz
