/*
 * Answers the sequence from two hash tables and two flags; an operation that has a flag sets it
 * before record(), so the handler already sees the new state.
 */
#include "caption_table.h"

namespace watcher {

CaptionTable::CaptionTable()
{
    for (const InitialCaption &initial : initialCaptions())
        m_captions.insert(initial.control, initial.text);
}

QByteArray CaptionTable::caption(const char *label) const
{
    // An unknown name gives an empty array, where CaptionStore throws.
    return m_captions.value(label);
}

void CaptionTable::setCaption(const char *label, const QByteArray &text)
{
    m_captions.insert(label, text);
}

bool CaptionTable::isChecked(const char *checkBox) const
{
    // A box not yet set reads as unchecked.
    return m_checks.value(checkBox);
}

void CaptionTable::setChecked(const char *checkBox, bool checked)
{
    m_checks.insert(checkBox, checked);
}

void CaptionTable::hideWindow()
{
    m_visible = false;
    record(WindowEvent::Hide);
}

void CaptionTable::showWindow()
{
    m_visible = true;
    record(WindowEvent::Show);
}

void CaptionTable::setNormalState()
{
    record(WindowEvent::Normal);
}

void CaptionTable::hideSplash()
{
    record(WindowEvent::Splash);
}

void CaptionTable::closeWindow()
{
    closed = true;
    record(WindowEvent::Close);
}

void CaptionTable::record(WindowEvent event)
{
    // Appended first, so the handler finds its own event last in the list.
    events << event;
    if (onEvent)
        onEvent(event);
}

} // namespace watcher
