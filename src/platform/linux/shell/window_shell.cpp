// The GTK window and its WebKitGTK web view.
