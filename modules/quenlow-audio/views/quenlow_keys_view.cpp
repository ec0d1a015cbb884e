/*
 * Sends the fired key command's event body as "onKey" when zvKeyEventBody yields one.
 */
#include "modules/quenlow-audio/views/quenlow_keys_view.h"

void QuenlowKeysView::keyAny(const KeyCommand& fired) const {
  if (auto body = zvKeyEventBody(fired.propertyList)) eventSender("onKey")(*body);
}
