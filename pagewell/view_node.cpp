/*
 * Keeps parent and child links in a non-owning view tree: adding reparents the child, destruction
 * unlinks the node in both directions, and display requests climb toward the root.
 */
#include "pagewell/view_node.h"

#include <algorithm>

namespace pagewell {

ViewNode::~ViewNode() {
  removeFromParent();
  // Clearing each child's parent stops a later removeFromParent or setNeedsDisplay on that child
  // from reaching this destroyed node.
  for (ViewNode* child : children_) child->parent_ = nullptr;
}

void ViewNode::addChild(ViewNode& child) {
  // Detaching first keeps a child in at most one children list.
  child.removeFromParent();
  child.parent_ = this;
  children_.push_back(&child);
}

void ViewNode::setNeedsDisplay() {
  ++displayRequests_;
  for (ViewNode* node = this; node; node = node->parent_) {
    if (node->displayHandler_) {
      node->displayHandler_();
      return;
    }
  }
}

void ViewNode::removeFromParent() {
  if (!parent_) return;
  auto& siblings = parent_->children_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  parent_ = nullptr;
}

}  // namespace pagewell
