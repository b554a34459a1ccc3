#pragma once

// How the views are drawn. Every window of the application (the voice bar, the answer card, the
// settings window, the guide) is flat fills, rounded rectangles, text and small images, which Qt
// Quick's software renderer draws with the CPU into the window's own backing store. The default
// renderer goes through OpenGL instead, and on a machine without a GPU driver (a virtual display,
// a remote session) that loads Mesa's software rasteriser and LLVM, some 65 MB that stay in the
// process for its whole life once the first frame has loaded them; even with a GPU the driver
// stays mapped in a process that sits in the tray most of the day.
namespace SceneGraph {

// Chooses the software renderer for every Quick window made after the call, unless whoever started
// the process chose a renderer (QT_QUICK_BACKEND, QSG_RHI_BACKEND). Called once, before the first
// window exists.
void useSoftwareRenderer();

} // namespace SceneGraph
