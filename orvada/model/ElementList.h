#pragma once

#include "components/ElementContainer.h"

#include <QtGlobal>
#include <memory>
#include <vector>

namespace orvada {

class GraphicElement;

// The elements of a page or of a map's view, in drawing order. Read without a cursor by the
// engine; the program walks it through an ElementCursor, whose position belongs to it alone.
class ElementList
{
public:
    const std::vector<std::shared_ptr<GraphicElement>> &items() const { return m_items; }
    void append(std::shared_ptr<GraphicElement> element);
    void removeAll();
    bool remove(const GraphicElement *element);

    // Deep copies of every element, for a copy of the map that holds them.
    std::vector<std::shared_ptr<GraphicElement>> clonedItems() const;
    void setItems(std::vector<std::shared_ptr<GraphicElement>> items);

    // Changes whenever elements are added or removed.
    quint64 revision() const { return m_revision; }

private:
    std::vector<std::shared_ptr<GraphicElement>> m_items;
    quint64 m_revision = 0;
};

// An element container handed out to the program: a cursor over a shared ElementList.
class ElementCursor : public ElementContainer
{
public:
    explicit ElementCursor(std::shared_ptr<ElementList> list);

    void Reset() override { m_position = 0; }
    ElementRef Next() override;
    void RemoveAll() override;

private:
    std::shared_ptr<ElementList> m_list;
    std::size_t m_position = 0;
};

} // namespace orvada
