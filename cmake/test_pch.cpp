// Anchors the precompiled header the test programs share (cmake/cv.cmake).
