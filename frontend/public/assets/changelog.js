window.CV_CHANGELOG = [];
