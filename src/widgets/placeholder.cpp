// The widgets layer: its modules arrive with their issues.
