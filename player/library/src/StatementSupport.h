#pragma once
// Statement helpers shared by the table classes: bound values, and the record
// inserts and selects through the record type handlers.

#include <player/library/SQLiteDatabase.h>

#include "RecordTypeHandlers.h"

#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>

#include <vector>

namespace Zentrix {

void bindValues(Poco::Data::Statement& statement, const SqlText& sql);

// Rows of a select into records, on the table's connection under its lock.
template <class Record>
void selectRecordsInto(DatabaseConnection& connection, const SqlText& sql, std::vector<Record>& out) {
    using namespace Poco::Data::Keywords;
    std::lock_guard lock(connection.mutex());
    Poco::Data::Statement statement(connection.session());
    statement << sql.text;
    bindValues(statement, sql);
    statement, into(out);
    statement.execute();
}

// Records with an Id replace their rows, then those without become new rows,
// each group through one prepared statement; one transaction for both.
template <class Record>
void insertOrReplaceRecords(const SQLiteDatabase& table, const std::vector<Record>& records) {
    using namespace Poco::Data::Keywords;
    if (records.empty()) return;
    std::vector<Record> withId, withoutId;
    for (const auto& record : records) (record.Id != 0 ? withId : withoutId).push_back(record);
    auto& connection = *table.connection();
    Transaction transaction(connection);
    const std::string text = table.makeInsertOrReplaceStatement();
    for (auto* group : {&withId, &withoutId}) {
        if (group->empty()) continue;
        Poco::Data::Statement statement(connection.session());
        statement << text, use(*group);
        statement.execute();
    }
    transaction.commit();
}

// insertOrReplaceRecords, then the records without Id receive the Ids of the
// rows just added, read under the same lock: the last insert's rowid counts
// down from the last record (new rows of one statement are consecutive).
template <class Record>
void insertRecordsWithIds(SQLiteDatabase& table, std::vector<Record>& records) {
    if (records.empty()) return;
    auto& connection = *table.connection();
    Transaction transaction(connection);
    insertOrReplaceRecords(table, records);
    uint64_t next = table.getLastInsertRowId();
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if (it->Id == 0) it->Id = next--;
    transaction.commit();
}

}  // namespace Zentrix
