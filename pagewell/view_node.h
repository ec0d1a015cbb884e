#pragma once
// A minimal view tree: the viewer's settings walk it to reach the scroll
// views inside the document view, as they would in a real view hierarchy.
// Children are not owned; each owner removes its child before destroying it.

#include <functional>
#include <vector>

#include "pagewell/geometry.h"

namespace pagewell {

class ScrollView;

class ViewNode {
 public:
  ViewNode() = default;
  ViewNode(const ViewNode&) = delete;
  ViewNode& operator=(const ViewNode&) = delete;
  virtual ~ViewNode();

  void addChild(ViewNode& child);
  void removeFromParent();
  const std::vector<ViewNode*>& children() const { return children_; }
  ViewNode* parent() const { return parent_; }

  virtual ScrollView* asScrollView() { return nullptr; }

  const Rect& frame() const { return frame_; }
  virtual void setFrame(const Rect& frame) { frame_ = frame; }
  // A display request goes to the nearest handler, this node's or an
  // ancestor's: the widget that paints the tree.
  void setNeedsDisplay();
  void setDisplayHandler(std::function<void()> handler) { displayHandler_ = std::move(handler); }
  int displayRequests() const { return displayRequests_; }

 private:
  ViewNode* parent_ = nullptr;
  std::vector<ViewNode*> children_;
  Rect frame_;
  int displayRequests_ = 0;
  std::function<void()> displayHandler_;
};

class ScrollView : public ViewNode {
 public:
  ScrollView* asScrollView() override { return this; }

  bool showsHorizontalScrollIndicator = true;
  bool showsVerticalScrollIndicator = true;
  bool scrollEnabled = true;
  Point contentOffset;
};

}  // namespace pagewell
