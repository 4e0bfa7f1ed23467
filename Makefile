# The two commands of the README. Both install what they need first.
.PHONY: run test
run:
	bash scripts/run.sh
test:
	bash scripts/test.sh
