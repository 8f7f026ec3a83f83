/*
 * Holds graphic elements in order and stamps each change to the list with a new revision, so a
 * reader can compare revisions instead of elements. Cursors share the list but keep their own
 * positions, so a change made through one is seen by the others.
 */
#include "ElementList.h"

#include "GraphicElement.h"
#include "Revision.h"

#include <algorithm>

namespace orvada {

void ElementList::append(std::shared_ptr<GraphicElement> element)
{
    m_items.push_back(std::move(element));
    m_revision = nextRevision();
}

void ElementList::removeAll()
{
    m_items.clear();
    m_revision = nextRevision();
}

void ElementList::setItems(std::vector<std::shared_ptr<GraphicElement>> items)
{
    m_items = std::move(items);
    m_revision = nextRevision();
}

// Matches by address, not by content. When the element is absent the revision stays as it was.
bool ElementList::remove(const GraphicElement *element)
{
    const auto it = std::find_if(m_items.begin(), m_items.end(),
        [element](const auto &item) { return item.get() == element; });
    if (it == m_items.end())
        return false;
    m_items.erase(it);
    m_revision = nextRevision();
    return true;
}

std::vector<std::shared_ptr<GraphicElement>> ElementList::clonedItems() const
{
    std::vector<std::shared_ptr<GraphicElement>> copies;
    copies.reserve(m_items.size());
    for (const auto &item : m_items)
        copies.push_back(item->clone());
    return copies;
}

ElementCursor::ElementCursor(std::shared_ptr<ElementList> list) : m_list(std::move(list)) { }

ElementRef ElementCursor::Next()
{
    const auto &items = m_list->items();
    // The size is read afresh on each call, so a list shortened through another cursor just ends
    // the walk.
    if (m_position >= items.size())
        return nullptr;
    return items[m_position++];
}

void ElementCursor::RemoveAll()
{
    m_list->removeAll();
    m_position = 0;
}

} // namespace orvada
