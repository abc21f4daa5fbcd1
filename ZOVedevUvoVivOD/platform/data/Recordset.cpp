/*
 * Recordset owns its cursor through a shared pointer, while FieldCollection and Field hold only
 * weak pointers to it, so they never keep it alive. Every Recordset call except State goes through
 * open(), which runs checkOpen before handing the cursor on. Field and collection calls go through
 * openCursor, which locks the weak pointer and then runs the same check.
 */
#include "data/Recordset.h"

#include "engine/Cursor.h"

namespace olbra {

Recordset::Recordset(std::shared_ptr<Cursor> cursor) : m_cursor(std::move(cursor)) {}

Recordset::~Recordset()
{
    // Released without Close: the statement goes, nothing unsaved is written.
    m_cursor->close();
}

const std::shared_ptr<Cursor> &Recordset::open() const
{
    m_cursor->checkOpen();
    return m_cursor;
}

FieldCollection Recordset::Fields() const { return FieldCollection(open()); }
bool Recordset::isBOF() const { return open()->isBOF(); }
bool Recordset::isEOF() const { return open()->isEOF(); }
// Reads isOpen directly instead of going through open(), so a closed recordset answers Closed
// instead of hitting checkOpen.
std::int32_t Recordset::State() const { return m_cursor->isOpen() ? Open : Closed; }
bool Recordset::isUpdatable() const { return open()->isUpdatable(); }
void Recordset::MoveNext() { open()->moveNext(); }
void Recordset::MoveLast() { open()->moveLast(); }
void Recordset::AddNew() { open()->addNew(); }
void Recordset::Update() { open()->update(); }

void Recordset::Close()
{
    // Goes through open() like the other calls, so checkOpen runs before the cursor is closed.
    open()->close();
}

namespace {

// The rows a field or the fields reach, while their recordset is still open.
std::shared_ptr<Cursor> openCursor(const std::weak_ptr<Cursor> &reached)
{
    // Locking yields null once no shared owner remains, for instance after the Recordset holding
    // the cursor was destroyed.
    auto cursor = reached.lock();
    if (!cursor)
        throw Failure(ErrorCode::ObjectClosed, QStringLiteral("Operation is not allowed: the recordset was released"));
    cursor->checkOpen();
    return cursor;
}

} // namespace

std::shared_ptr<Cursor> FieldCollection::cursor() const { return openCursor(m_cursor); }

int FieldCollection::Count() const { return cursor()->columnCount(); }

Field FieldCollection::Item(int position) const
{
    // The lookup's result is discarded; whatever it raises for this position comes out here, not
    // from the Field later.
    cursor()->column(position);
    return Field(m_cursor, position);
}

// The name is resolved to an index once; the Field keeps only that index.
Field FieldCollection::Item(const QString &name) const { return Field(m_cursor, cursor()->indexOf(name)); }

std::shared_ptr<Cursor> Field::cursor() const { return openCursor(m_cursor); }

QString Field::Name() const { return cursor()->column(m_index).name; }
Kind Field::ColumnKind() const { return cursor()->column(m_index).kind; }
Variant Field::Value() const { return cursor()->value(m_index); }
Variant Field::StoredValue() const { return cursor()->storedValue(m_index); }
void Field::setValue(const Variant &value) { cursor()->setValue(m_index, value); }

} // namespace olbra
