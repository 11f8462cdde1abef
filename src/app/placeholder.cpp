// The app layer: its modules arrive with their issues.
