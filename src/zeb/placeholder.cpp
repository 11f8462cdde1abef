// The zeb layer: its modules arrive with their issues.
