@echo rendering %1
