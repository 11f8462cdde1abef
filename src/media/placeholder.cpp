// The media layer: its modules arrive with their issues.
