// SPDX-License-Identifier: MIT
#include "widget.h"

// The size starts at 1; reset() sets it to 0 and grow() adds one.
Widget::Widget() : m_size(1) {}

int Widget::size() const
{
    return m_size;
}

#ifndef REMOVE_FUNCTION
void Widget::reset()
{
    m_size = 0;
}
#endif

#ifdef ADD_FUNCTION
void Widget::grow()
{
    ++m_size;
}
#endif
